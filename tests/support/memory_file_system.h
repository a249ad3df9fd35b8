// A file system held in memory, for tests and fuzzing: files are byte
// strings under their names; names match case-insensitively, an exact-case
// match first, and a file created new gets the name it was opened under.
#pragma once

#include <map>
#include <string>

#include "text/file_system.h"

namespace dalven::text {

class MemoryFileSystem : public FileSystem {
 public:
  // Bytes handed out per read, and gathered per written block, so tests can
  // move block edges around.
  explicit MemoryFileSystem(std::size_t read_size = 1 << 16)
      : read_size_(read_size) {}

  std::map<std::string, std::string>& files() { return files_; }
  const std::map<std::string, std::string>& files() const { return files_; }

  std::unique_ptr<InputSource> open_input(const std::string& name) override;
  std::unique_ptr<OutputSink> open_output(const std::string& name) override;
  void remove(const std::string& name) override;

 private:
  std::map<std::string, std::string>::iterator lookup(const std::string& name);

  std::size_t read_size_;
  std::map<std::string, std::string> files_;
};

}  // namespace dalven::text

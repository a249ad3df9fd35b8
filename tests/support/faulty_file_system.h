// A file system for tests that passes every operation on to another one but
// fails one of them on purpose, as a full or failing disk would: the Nth
// open, read, write or close (counted from 1, over the kinds chosen) throws
// Failure(name, strerror(error)). It also keeps, for every file it opened
// for output, the bytes that reached it since that open, so a test can
// compare what a failed run left with what a full run writes.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "text/file_system.h"

namespace dalven::text {

class FaultyFileSystem : public FileSystem {
 public:
  enum Operation : unsigned {
    kOpen = 1,  // open for input or for output
    kRead = 2,
    kWrite = 4,
    kClose = 8,
  };
  static constexpr unsigned kEveryOperation = kOpen | kRead | kWrite | kClose;

  // What failed: the kind of operation, the name it was made on, its number.
  struct Fault {
    Operation operation;
    std::string name;
    std::size_t number;
  };

  // Fails the `fail_at`th counted operation (0: none) with errno `error`.
  // Only operations of the kinds in `counted` are counted and can fail;
  // with `only_name` set, only those on that name (as handed to the file
  // system, upper-cased).
  FaultyFileSystem(FileSystem& inner, std::size_t fail_at, int error,
                   unsigned counted = kEveryOperation,
                   std::optional<std::string> only_name = std::nullopt);

  std::unique_ptr<InputSource> open_input(const std::string& name) override;
  std::unique_ptr<OutputSink> open_output(const std::string& name) override;
  void remove(const std::string& name) override;

  // How many counted operations were made, the failed one included.
  std::size_t operations() const { return operations_; }
  const std::optional<Fault>& fault() const { return fault_; }
  // The bytes written to each file since it was last opened for output.
  const std::map<std::string, std::string>& written() const { return written_; }

  // Counts one operation; throws when it is the one to fail. For the
  // wrapped inputs and outputs, on any thread (reads at a place may come
  // from the report's worker threads).
  void count(Operation operation, const std::string& name);
  std::string& written_to(const std::string& name) { return written_[name]; }

 private:
  FileSystem& inner_;
  std::size_t fail_at_;
  int error_;
  unsigned counted_;
  std::optional<std::string> only_name_;
  std::mutex mutex_;  // over the counting
  std::size_t operations_ = 0;
  std::optional<Fault> fault_;
  std::map<std::string, std::string> written_;
};

}  // namespace dalven::text

/*
 * Backs a file system with a map from names to byte strings. Opening an input copies the file's
 * bytes, so later writes don't reach it, while an output appends straight into the map's string.
 * Both take their identity from that stored string, so an input and an output on one file compare
 * as the same.
 */
#include "support/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "text/failure.h"
#include "text/text.h"

namespace dalven::text {

namespace {

constexpr const char* kNoSuchFile = "No such file or directory";

// A file is its bytes, which stay in one place while the file exists.
FileIdentity identity_of(const std::string& bytes) {
  // The address is the string object's, not its characters', so appending keeps the identity even
  // when the buffer moves.
  return {0, reinterpret_cast<std::uintptr_t>(&bytes)};
}

class MemoryInput : public InputSource {
 public:
  MemoryInput(std::string bytes, std::size_t read_size, FileIdentity identity)
      : bytes_(std::move(bytes)), read_size_(read_size), identity_(identity) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    // With a read size of 4, a 10-byte file comes as 4, 4, 2 and then 0, which marks the end.
    std::size_t n = std::min({capacity, read_size_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::optional<FileIdentity> identity() const override { return identity_; }
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, char* buffer,
                      std::size_t capacity) override {
    // Must precede the subtraction below, which is unsigned and would wrap for an offset past the
    // end.
    if (offset >= bytes_.size()) return 0;
    const auto from = static_cast<std::size_t>(offset);
    std::size_t n = std::min({capacity, read_size_, bytes_.size() - from});
    std::memcpy(buffer, bytes_.data() + from, n);
    return n;
  }

 private:
  std::string bytes_;
  std::size_t read_size_;
  FileIdentity identity_;
  std::size_t pos_ = 0;
};

class MemoryOutput : public OutputSink {
 public:
  MemoryOutput(std::string& bytes, std::size_t block_size)
      : bytes_(bytes), block_size_(block_size) {}
  void write(const char* data, std::size_t size) override {
    bytes_.append(data, size);
  }
  void close() override {}
  std::size_t block_size() const override { return block_size_; }
  std::optional<FileIdentity> identity() const override {
    return identity_of(bytes_);
  }

 private:
  // Refers to the map's own string: adding other files leaves it in place, but erasing this entry
  // ends its life.
  std::string& bytes_;
  std::size_t block_size_;
};

}  // namespace

std::map<std::string, std::string>::iterator MemoryFileSystem::lookup(
    const std::string& name) {
  auto exact = files_.find(name);
  if (exact != files_.end()) return exact;
  std::string upper = upper_case(name);
  // Scans in key order, so among names differing only in case the first by byte order wins.
  return std::find_if(files_.begin(), files_.end(), [&](const auto& entry) {
    return upper_case(entry.first) == upper;
  });
}

std::unique_ptr<InputSource> MemoryFileSystem::open_input(
    const std::string& name) {
  auto it = lookup(name);
  if (it == files_.end()) throw Failure(name, kNoSuchFile);
  return std::make_unique<MemoryInput>(it->second, read_size_,
                                       identity_of(it->second));
}

std::unique_ptr<OutputSink> MemoryFileSystem::open_output(
    const std::string& name) {
  auto it = lookup(name);
  if (it == files_.end()) it = files_.emplace(name, std::string()).first;
  // An existing file is emptied on opening, before any write, and keeps its stored name.
  it->second.clear();
  return std::make_unique<MemoryOutput>(it->second, read_size_);
}

void MemoryFileSystem::remove(const std::string& name) {
  auto it = lookup(name);
  if (it == files_.end()) throw Failure(name, kNoSuchFile);
  files_.erase(it);
}

}  // namespace dalven::text

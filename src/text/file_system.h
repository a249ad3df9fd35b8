// The narrow interface between the text files and whatever holds the bytes:
// the disk (src/host) or memory (tests, fuzzing). Names handed to it are
// already upper-cased and checked against the short-name rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace dalven::text {

// Which file an open file is, whatever name it was opened under: two open
// files with the same identity are one file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  // Reads up to `capacity` bytes into `buffer`; returns 0 only at the end of
  // the file. Throws Failure when the bytes cannot be read.
  virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
  // The file read, when the file system can tell.
  virtual std::optional<FileIdentity> identity() const { return std::nullopt; }

  // The size of the file when it was opened, for a file whose bytes can be
  // read at any place with read_at(); nothing for one that can only be read
  // in order (a pipe, a device).
  virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
  // For a file with a size: reads up to `capacity` bytes from `offset` on,
  // without moving the place where read() goes on; several threads may read
  // at once. 0 only at the end of the file. Throws Failure when the bytes
  // cannot be read.
  virtual std::size_t read_at(std::uint64_t offset, char* buffer,
                              std::size_t capacity);
};

// The block in which output reaches a file on disk: big enough that the
// kernel's work per byte written is small, small enough to stay in cache.
inline constexpr std::size_t kOutputBlockSize = 1 << 20;

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // How many bytes the output file gathers before it writes them here.
  virtual std::size_t block_size() const { return kOutputBlockSize; }
  // Writes all `size` bytes or throws Failure.
  virtual void write(const char* data, std::size_t size) = 0;
  // Writes the `first` bytes, then the `second`: one write where the
  // system takes both at once.
  virtual void write_pair(std::string_view first, std::string_view second) {
    write(first.data(), first.size());
    write(second.data(), second.size());
  }
  // Releases the file; throws Failure when that reports an error. The
  // destructor releases a sink that was not closed, without reporting.
  virtual void close() = 0;
  // The file written, when the file system can tell.
  virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading; throws Failure when it cannot.
  virtual std::unique_ptr<InputSource> open_input(const std::string& name) = 0;
  // The same for a caller that reads files ahead of their turn on other
  // threads: several threads may call it at once, also while another calls
  // open_input(). It never waits for a writer or a device: a file that is
  // not a regular file gives nothing (the caller opens it at its turn).
  virtual std::unique_ptr<InputSource> open_regular_input(
      const std::string& name) {
    return open_input(name);
  }
  // Creates the file anew, replacing an existing one; throws Failure when it
  // can be neither created nor replaced.
  virtual std::unique_ptr<OutputSink> open_output(const std::string& name) = 0;
  // Removes the file; throws Failure when there is no such file or it cannot
  // be removed.
  virtual void remove(const std::string& name) = 0;
  // The name on disk of the entry of this folder that `name` (one
  // component) names, as a listing of the folder shows it; nothing when
  // there is none or the file system cannot tell. For failure messages.
  virtual std::optional<std::string> name_on_disk(const std::string& name) {
    (void)name;
    return std::nullopt;
  }

  // Takes an exclusive lock on the folder, held until unlock_folder() or
  // until this object goes; returns false when another process holds it. A
  // file system without locks takes none and returns true.
  virtual bool lock_folder() { return true; }
  virtual void unlock_folder() {}
};

}  // namespace dalven::text

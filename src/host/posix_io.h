// Owners of POSIX handles (file descriptors, directory streams) and the
// small read/write loops that retry on EINTR.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace dalven::host {

// The text that strerror gives for the errno value `error`.
std::string error_text(int error);

// Throws the Failure of `subject` for the errno value `error`: a
// NoFreeDescriptor when no descriptor was free (EMFILE, ENFILE), an
// OutOfResources when the kernel had no memory for it (ENOMEM), a
// ReaderGone for a pipe whose reader has closed it (EPIPE).
[[noreturn]] void fail_with_error(const std::string& subject, int error);

// The descriptors the limit of open files (RLIMIT_NOFILE) leaves beyond
// those open now (where the system lists them) and the `reserve` that the
// program needs for its other files; SIZE_MAX when there is no limit.
std::size_t descriptors_beyond(std::size_t reserve);

// Owns one file descriptor; closes it on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor; returns 0, or the errno value close(2) reported.
  // The descriptor is released even then, so it is never closed twice.
  // Each system's own.
  int close();

 private:
  int fd_ = -1;
};

// Owns one directory stream; closes it on destruction.
class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* stream) : stream_(stream) {}
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() {
    if (stream_ != nullptr) ::closedir(stream_);
  }

  DIR* get() const { return stream_; }
  bool is_open() const { return stream_ != nullptr; }

 private:
  DIR* stream_;
};

// read(2), repeated while it is interrupted; returns the byte count, or -1
// with errno set.
long read_some(int fd, char* buffer, std::size_t capacity);
// The same from `offset` of the file (pread), which stays where it was.
long read_some_at(int fd, std::uint64_t offset, char* buffer,
                  std::size_t capacity);

// Writes all `size` bytes; returns 0, or the errno value of the failed write.
int write_all(int fd, const char* data, std::size_t size);

// The same, for callers that fail: throws the Failure of `what` (see
// fail_with_error) when the bytes cannot be written.
void write_all_or_fail(int fd, std::string_view bytes, std::string_view what);

}  // namespace dalven::host

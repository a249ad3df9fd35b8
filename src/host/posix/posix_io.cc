/*
 * Reads and writes descriptors with the calls repeated after EINTR, and counts the descriptors
 * still to be had under the limit. The reads report a failure through errno, while write_all and
 * close hand back the errno value itself. write_all_or_fail passes that value to fail_with_error,
 * which picks the type of the exception from it.
 */
#include "host/posix_io.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "text/failure.h"

namespace dalven::host {

std::string error_text(int error) { return std::strerror(error); }

void fail_with_error(const std::string& subject, int error) {
  if (error == EMFILE || error == ENFILE) {
    throw NoFreeDescriptor(subject, error_text(error));
  }
  if (error == ENOMEM) throw OutOfResources(subject, error_text(error));
  if (error == EPIPE) throw ReaderGone(subject, error_text(error));
  throw Failure(subject, error_text(error));
}

namespace {

// The descriptors open in this process as the system lists them (those
// that whoever started the program left open count too); 0 where it lists
// none.
std::size_t open_descriptors() {
#if defined(__linux__)
  DIR* const listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(listing);
  // opendir holds a descriptor while it lists: with 0, 1 and 2 open, four entries are counted and
  // 3 is returned.
  return count > 0 ? count - 1 : 0;  // less the listing's own
#else
  return 0;
#endif
}

}  // namespace

std::size_t descriptors_beyond(std::size_t reserve) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  const std::uint64_t taken = std::uint64_t{reserve} + open_descriptors();
  // Tested before the unsigned subtraction, which would wrap below zero. A limit of 256 with 10
  // reserved and 3 open leaves 243.
  if (most <= taken) return 0;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(most - taken, SIZE_MAX));
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  // fd_ is -1 before close(2) runs, so a second call returns 0 and an error is reported once.
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

long read_some(int fd, char* buffer, std::size_t capacity) {
  ssize_t count;
  do {
    count = ::read(fd, buffer, capacity);
  } while (count < 0 && errno == EINTR);
  return static_cast<long>(count);
}

long read_some_at(int fd, std::uint64_t offset, char* buffer,
                  std::size_t capacity) {
  ssize_t count;
  do {
    count = ::pread(fd, buffer, capacity, static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  return static_cast<long>(count);
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only a part: of 10 bytes with 4 taken, the next turn offers the remaining
    // 6.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

void write_all_or_fail(int fd, std::string_view bytes, std::string_view what) {
  if (const int error = write_all(fd, bytes.data(), bytes.size())) {
    fail_with_error(std::string(what), error);
  }
}

}  // namespace dalven::host

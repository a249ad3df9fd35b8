// The outputs of DiskFileSystem on POSIX: files made anew in place of the
// entries of their names, and the room reserved ahead of a long one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "host/posix/disk_files_parts.h"
#include "host/posix/folder_names.h"
#include "host/posix_io.h"
#include "host/short_names.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {

using disk_files::fail;
using disk_files::identity_of;
using disk_files::join_path;
using disk_files::kNotRegularCause;

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
constexpr std::string_view kAppearedCause =
    "another file of this name appeared while it was being created";
// An old file big enough that the kernel takes a while to free its pages
// and to allocate as many again for the new bytes: it is written over in
// place when it may be, else removed and closed on another thread.
constexpr off_t kBigOldFile = 1 << 20;
// The stretch of disk reserved at a time ahead of a long output's bytes,
// and the length from which an output is long: the file system then
// allocates a long report in a few big pieces.
constexpr off_t kReservedAhead = 8 << 20;

// Writes all of `first`, then all of `second`, in one writev(2) where it
// takes both; returns 0, or the errno value of the failed write.
int write_pair_all(int fd, std::string_view first, std::string_view second) {
  while (!first.empty()) {
    iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                       {const_cast<char*>(second.data()), second.size()}};
    const ssize_t written = ::writev(fd, pieces, 2);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const auto taken = static_cast<std::size_t>(written);
    if (taken < first.size()) {
      first.remove_prefix(taken);
    } else {
      second.remove_prefix(taken - first.size());
      first = {};
    }
  }
  return write_all(fd, second.data(), second.size());
}

// An output's writes, and the room reserved ahead of a long one.
class DiskOutput : public text::OutputSink {
 public:
  DiskOutput(std::string name, FileDescriptor fd)
      : name_(std::move(name)), fd_(std::move(fd)) {}
  // An output written over an old file of `old_size` bytes: its blocks
  // are already there, and the file is cut where the new bytes end.
  DiskOutput(std::string name, FileDescriptor fd, off_t old_size)
      : name_(std::move(name)),
        fd_(std::move(fd)),
        reserved_end_(old_size),
        reserved_(true) {}

  void write(const char* data, std::size_t size) override {
    reserve_room_for(size);
    if (const int error = write_all(fd_.get(), data, size)) fail(name_, error);
    written_ += static_cast<off_t>(size);
  }

  void write_pair(std::string_view first, std::string_view second) override {
    reserve_room_for(first.size() + second.size());
    if (const int error = write_pair_all(fd_.get(), first, second)) {
      fail(name_, error);
    }
    written_ += static_cast<off_t>(first.size() + second.size());
  }

  // An output dropped without its close (a run that stopped) gives back its
  // room all the same.
  ~DiskOutput() override { give_back_reserved_room(); }
  DiskOutput(const DiskOutput&) = delete;
  DiskOutput& operator=(const DiskOutput&) = delete;

  void close() override {
    if (const int error = give_back_reserved_room()) fail(name_, error);
    if (const int error = fd_.close()) fail(name_, error);
  }

  std::optional<text::FileIdentity> identity() const override {
    return identity_of(fd_);
  }

 private:
  // Once an output is long, the disk's room for the bytes that follow is
  // reserved a stretch at a time, the file's size unchanged (fallocate with
  // FALLOC_FL_KEEP_SIZE): the file system then allocates its blocks in a few
  // big pieces instead of page by page as the bytes come. A file system
  // that cannot reserve (or a full disk) is written as before.
  void reserve_room_for(std::size_t size) {
#if defined(__linux__)
    const off_t end = written_ + static_cast<off_t>(size);
    if (!may_reserve_ || written_ < kReservedAhead || end <= reserved_end_) {
      return;
    }
    const off_t from = std::max(written_, reserved_end_);
    const off_t to = end + kReservedAhead;
    reserved_ = true;
    if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
      may_reserve_ = false;
      return;
    }
    reserved_end_ = to;
#else
    (void)size;
#endif
  }

  // Gives back the room reserved past the last byte written, and the old
  // bytes of a file written over: the file ends where its bytes end, on
  // disk too (those of a failed write included). Returns 0 or the error.
  int give_back_reserved_room() {
    if (!reserved_ || !fd_.is_open()) return 0;
    reserved_ = false;
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_.get(), end) != 0) return errno;
    return 0;
  }

  std::string name_;
  FileDescriptor fd_;
  off_t written_ = 0;
  off_t reserved_end_ = 0;
  // Room was (or may have been) reserved, or old bytes lie past the new.
  bool reserved_ = false;
  bool may_reserve_ = true;
};

// An old file of an output's name, opened to be written over.
struct OldFile {
  FileDescriptor fd;
  off_t size;
};

bool may_write_over(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1 &&
         status.st_uid == ::geteuid() && status.st_size >= kBigOldFile;
}

// Opens the old file `path` names in `folder` to be written over in place
// when it is a big regular file of this user, which this user may write and
// which has no other name (a hard link keeps its bytes, a symbolic link is
// never followed); nothing otherwise. Its cached pages then take the new
// bytes.
std::optional<OldFile> open_to_write_over(int folder, const std::string& path) {
  struct stat status {};
  if (::fstatat(folder, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !may_write_over(status) ||
      ::faccessat(folder, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return std::nullopt;
  }
  FileDescriptor fd(::openat(folder, path.c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  // The entry may have changed since it was looked at: the file opened
  // must be the one that was, and still have no other name.
  if (!fd.is_open() || ::fstat(fd.get(), &opened) != 0 ||
      opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
      !may_write_over(opened)) {
    return std::nullopt;
  }
  return OldFile{std::move(fd), opened.st_size};
}

}  // namespace

DiskFileSystem::MadeFile DiskFileSystem::create_empty(
    const std::string& real_name) {
  std::lock_guard lock(mutex_);
  const std::string name = text::upper_case(real_name);
  forget("");
  const std::vector<ShortNameEntry> entries =
      read_folder("", name).in_short_order();
  for (const ShortNameEntry& entry : entries) {
    if (text::upper_case(entry.real_name) == name) {
      make_room(entry.real_name, name);
    }
  }
  forget("");  // read again at the next look-up
  FileDescriptor fd = create_exclusive(real_name, name);
  if (!fd.is_open()) {
    const int error = errno;
    if (error == EEXIST) throw Failure(name, std::string(kAppearedCause));
    fail(name, error);
  }
  const std::optional<text::FileIdentity> identity = identity_of(fd);
  if (!identity) fail(name, errno);
  return {std::move(fd), *identity};
}

std::unique_ptr<text::OutputSink> DiskFileSystem::open_output(
    const std::string& name) {
  std::lock_guard lock(mutex_);
  Location location = resolve(name, MissingLast::kTakeAsNew);
  if (location.component.empty()) fail(name, ENOENT);
  if (!location.real_name) {
    if (FileDescriptor fd = create_missing(location, name); fd.is_open()) {
      return std::make_unique<DiskOutput>(name, std::move(fd));
    }
    // An entry of that name appeared since the names were read: it is
    // replaced as any existing entry is.
    forget(location.folder);
    location = resolve(name);
  }
  const std::string path =
      join_path(location.folder, location.real_name
                                     ? *location.real_name
                                     : text::upper_case(location.component));
  if (location.real_name) {
    std::optional<OldFile> old =
        open_to_write_over(folder_descriptor(name), path);
    if (old)
      return std::make_unique<DiskOutput>(name, std::move(old->fd), old->size);
    make_room(path, name);
  }
  FileDescriptor fd(create_exclusive(path, name));
  const int error = errno;
  if (!fd.is_open()) {
    forget(location.folder);
    if (error == EEXIST) throw Failure(name, std::string(kAppearedCause));
    fail(name, error);
  }
  // An entry made again under its real name keeps its short name.
  if (!location.real_name) {
    note_created(location.folder, text::upper_case(location.component));
  }
  return std::make_unique<DiskOutput>(name, std::move(fd));
}

FileDescriptor DiskFileSystem::create_exclusive(const std::string& path,
                                                const std::string& name) {
  return FileDescriptor(::openat(
      folder_descriptor(name), path.c_str(),
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
}

FileDescriptor DiskFileSystem::create_missing(const Location& location,
                                              const std::string& name) {
  const std::string real_name = text::upper_case(location.component);
  FileDescriptor fd =
      create_exclusive(join_path(location.folder, real_name), name);
  const int error = errno;
  if (fd.is_open()) {
    note_created(location.folder, real_name);
    return fd;
  }
  if (error == EEXIST) return fd;
  forget(location.folder);
  fail(name, error);
}

void DiskFileSystem::make_room(const std::string& path,
                               const std::string& name) {
  const int folder = folder_descriptor(name);
  struct stat status {};
  if (::fstatat(folder, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;  // gone meanwhile: nothing to remove
    fail(name, errno);
  }
  if (S_ISDIR(status.st_mode)) fail(name, EISDIR);
  if (S_ISREG(status.st_mode)) {
    // A file made read-only stays protected, as emptying it would fail.
    if (::faccessat(folder, path.c_str(), W_OK, AT_EACCESS) != 0) {
      fail(name, errno);
    }
  } else if (!S_ISLNK(status.st_mode)) {
    throw Failure(name, std::string(kNotRegularCause));
  }
  // A big file's pages are freed when its last descriptor closes: opened
  // first, it is closed on a thread of its own, and the run goes on.
  FileDescriptor held;
  if (S_ISREG(status.st_mode) && status.st_size >= kBigOldFile) {
    held = FileDescriptor(::openat(
        folder, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  // A symbolic link is removed itself, never what it points to.
  if (::unlinkat(folder, path.c_str(), 0) != 0 && errno != ENOENT) {
    fail(name, errno);
  }
  if (held.is_open()) close_aside(std::move(held));
}

void DiskFileSystem::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  const Location location = resolve(name);
  if (!location.real_name) fail(name, ENOENT);
  const int result =
      ::unlinkat(folder_descriptor(name),
                 join_path(location.folder, *location.real_name).c_str(), 0);
  const int error = errno;
  if (result != 0) {
    forget(location.folder);
    fail(name, error);
  }
  note_removed(location.folder, *location.real_name);
}

}  // namespace dalven::host

/*
 * Opens, creates and removes files by names given as the real name or as a short name in any
 * letter case. A look-up walks the name's components through resolve and find_entry, which use
 * tables of real and short names cached per folder in folders_; the system calls then work on the
 * real path relative to one descriptor of the base folder. Creating and removing update the cached
 * table, while a sign that the disk has changed drops it to be read again. Helpers that touch
 * folders_ or folder_ expect mutex_ to be held by the method that calls them.
 */
#include "host/disk_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "host/posix_io.h"
#include "host/short_names.h"
#include "host/threads.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {
namespace {

using text::kPathSeparators;

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
constexpr std::string_view kAppearedCause =
    "another file of this name appeared while it was being created";
constexpr std::string_view kNotRegularCause = "not a regular file";
// A file removed to make room for a new one whose pages take the kernel
// long enough to free that another thread does it: an old report of
// 42 MB took the run 3.7 ms.
constexpr off_t kBigRemovedFile = 1 << 20;

std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of(kPathSeparators, start);
    // At the last component end is npos; substr cuts the oversized length to what is left. An
    // empty name gives one empty component, and a leading or doubled separator gives an empty one
    // in its place.
    components.push_back(name.substr(start, end - start));
    if (end == std::string_view::npos) return components;
    start = end + 1;
  }
}

// `entry` inside `folder`; "" is the folder descriptor's own folder.
std::string join_path(const std::string& folder, std::string_view entry) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += entry;
  return path;
}

[[noreturn]] void fail(const std::string& name, int error) {
  fail_with_error(name, error);
}

FileDescriptor open_descriptor(int folder, const std::string& path, int flags,
                               const std::string& name) {
  FileDescriptor fd(
      ::openat(folder, path.c_str(), flags | O_CLOEXEC, kNewFileMode));
  if (!fd.is_open()) fail(name, errno);
  return fd;
}

std::optional<text::FileIdentity> identity_of(const FileDescriptor& fd) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::nullopt;
  return text::FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                            static_cast<std::uint64_t>(status.st_ino)};
}

// The status of an open file that is no directory.
struct stat refuse_directory(const FileDescriptor& fd,
                             const std::string& name) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(name, errno);
  // A directory can be opened for reading, and only a read would fail, so it is refused here with
  // the same error.
  if (S_ISDIR(status.st_mode)) fail(name, EISDIR);
  return status;
}

// Size and identity are taken once, at the opening; a file that grows afterwards keeps the size
// first seen, while read still goes on to its actual end.
class DiskInput : public text::InputSource {
 public:
  DiskInput(std::string name, FileDescriptor fd,
            std::optional<std::uint64_t> size, text::FileIdentity identity)
      : name_(std::move(name)),
        fd_(std::move(fd)),
        size_(size),
        identity_(identity) {}

  std::size_t read(char* buffer, std::size_t capacity) override {
    const long count = read_some(fd_.get(), buffer, capacity);
    if (count < 0) fail(name_, errno);
    return static_cast<std::size_t>(count);
  }

  std::optional<text::FileIdentity> identity() const override {
    return identity_;
  }

  std::optional<std::uint64_t> size() const override { return size_; }

  std::size_t read_at(std::uint64_t offset, char* buffer,
                      std::size_t capacity) override {
    const long count = read_some_at(fd_.get(), offset, buffer, capacity);
    if (count < 0) fail(name_, errno);
    return static_cast<std::size_t>(count);
  }

 private:
  std::string name_;
  FileDescriptor fd_;
  std::optional<std::uint64_t> size_;  // of a regular file
  text::FileIdentity identity_;
};

class DiskOutput : public text::OutputSink {
 public:
  DiskOutput(std::string name, FileDescriptor fd)
      : name_(std::move(name)), fd_(std::move(fd)) {}

  void write(const char* data, std::size_t size) override {
    if (const int error = write_all(fd_.get(), data, size)) fail(name_, error);
  }

  void close() override {
    // A close can report a write error that was not known before, so its result counts as a
    // failure of the file.
    if (const int error = fd_.close()) fail(name_, error);
  }

  std::optional<text::FileIdentity> identity() const override {
    return identity_of(fd_);
  }

 private:
  std::string name_;
  FileDescriptor fd_;
};

}  // namespace

std::optional<std::string> DiskFileSystem::Folder::find(
    std::string_view component) const {
  // An exact real name wins over a short name. With TWIN.OBT and twin.obt in a folder, "twin.obt"
  // finds the second by its real name, while "Twin.obt" is upper-cased and finds the first by its
  // short name TWIN.OBT.
  if (auto real = real_names.find(std::string(component));
      real != real_names.end()) {
    return *real;
  }
  if (auto entry = real_name_by_short_name.find(text::upper_case(component));
      entry != real_name_by_short_name.end()) {
    return entry->second;
  }
  return std::nullopt;
}

DiskFileSystem::DiskFileSystem(std::string directory)
    : directory_(std::move(directory)) {}

std::pair<int, std::string> DiskFileSystem::find_input(
    const std::string& name) {
  // The lock covers the look-up only; the file is opened after it is released, so an opening that
  // has to wait does not block other look-ups.
  std::lock_guard lock(mutex_);
  std::string path = locate_unlocked(name);
  return {folder_descriptor(name), std::move(path)};
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_regular_input(
    const std::string& name) {
  const auto [folder, path] = find_input(name);
  // O_NONBLOCK keeps the opening of a FIFO from waiting for a writer; it is then recognised by its
  // status and answered with nullptr.
  FileDescriptor fd =
      open_descriptor(folder, path, O_RDONLY | O_NONBLOCK, name);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(name, errno);
  if (!S_ISREG(status.st_mode)) return nullptr;
  return std::make_unique<DiskInput>(
      name, std::move(fd), static_cast<std::uint64_t>(status.st_size),
      text::FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                         static_cast<std::uint64_t>(status.st_ino)});
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_input(
    const std::string& name) {
  const auto [folder, path] = find_input(name);
  FileDescriptor fd = open_descriptor(folder, path, O_RDONLY, name);
  const struct stat status = refuse_directory(fd, name);
  std::optional<std::uint64_t> size;
  if (S_ISREG(status.st_mode)) {
    size = static_cast<std::uint64_t>(status.st_size);
  }
  return std::make_unique<DiskInput>(
      name, std::move(fd), size,
      text::FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                         static_cast<std::uint64_t>(status.st_ino)});
}

// Replaces an existing entry instead of emptying it: the entry is removed and made again under its
// real name, so a reader that has the old file open keeps its content and a link's target is left
// alone. A missing name is made in upper case. The first attempt trusts the cached names and lets
// the exclusive creation find out whether they are out of date.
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
  if (location.real_name) make_room(path, name);
  FileDescriptor fd(create_exclusive(path, name));
  // Saved at once, because forget and the code after it may change errno.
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
  // O_EXCL makes the creation fail with EEXIST if the name is taken, even by a dangling link, so
  // no existing file is written to. A failure comes back as a descriptor that is not open, with
  // the reason in errno for the caller to read first.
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
  // Only this error comes back to open_output, as a descriptor that is not open; others drop the
  // cached names and throw.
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
  if (S_ISREG(status.st_mode) && status.st_size >= kBigRemovedFile) {
    held = FileDescriptor(::openat(
        folder, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  // A symbolic link is removed itself, never what it points to.
  if (::unlinkat(folder, path.c_str(), 0) != 0 && errno != ENOENT) {
    fail(name, errno);
  }
  if (held.is_open()) close_aside(std::move(held));
}

void DiskFileSystem::close_aside(FileDescriptor fd) {
  // One closing thread at a time: a second big file waits until the first has been freed.
  if (closer_.joinable()) closer_.join();
  try {
    closer_ = start_thread_without_signals(
        [held = std::make_shared<FileDescriptor>(std::move(fd))] {
          held->close();
        });
  } catch (const std::system_error&) {
    // No thread: the descriptor was closed here with the dropped work.
  }
}

DiskFileSystem::~DiskFileSystem() {
  if (closer_.joinable()) closer_.join();
}

void DiskFileSystem::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  const Location location = resolve(name);
  if (!location.real_name) fail(name, ENOENT);
  // Unlinking removes a link itself and refuses a directory. A failure suggests the cached names
  // no longer fit the disk, so they are dropped before it is reported.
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

std::vector<ShortNameEntry> DiskFileSystem::short_names(
    const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto cached = folders_.find("");
  const Folder& folder =
      cached != folders_.end() ? cached->second : read_folder("", name);
  std::vector<ShortNameEntry> entries;
  entries.reserve(folder.real_name_by_short_name.size());
  for (const auto& [short_name, real_name] : folder.real_name_by_short_name) {
    entries.push_back({real_name, short_name});
  }
  return entries;
}

void DiskFileSystem::read_names_afresh() {
  std::lock_guard lock(mutex_);
  folders_.clear();
}

std::string DiskFileSystem::locate(const std::string& name) {
  std::lock_guard lock(mutex_);
  return locate_unlocked(name);
}

std::string DiskFileSystem::locate_unlocked(const std::string& name) {
  const Location location = resolve(name);
  if (!location.real_name) fail(name, ENOENT);
  return join_path(location.folder, *location.real_name);
}

// False means one thing: another holder has the lock. The lock belongs to the open folder behind
// folder_ and lasts until it is unlocked or closed.
bool DiskFileSystem::lock_folder() {
  std::lock_guard lock(mutex_);
  int folder = -1;
  try {
    folder = folder_descriptor(directory_);
  } catch (const Failure&) {
    return true;  // the listing fails on the folder itself and tells why
  }
  if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
  // Any other error: a file system without locks, run without one.
  return errno != EWOULDBLOCK;
}

void DiskFileSystem::unlock_folder() {
  std::lock_guard lock(mutex_);
  if (folder_.is_open()) ::flock(folder_.get(), LOCK_UN);
}

// Opens the folder at the first need and keeps it, so later calls reach the same folder even if
// its path is renamed. The name only tells a failure which file was asked for.
int DiskFileSystem::folder_descriptor(const std::string& name) {
  if (!folder_.is_open()) {
    FileDescriptor fd(
        ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open()) fail(name, errno);
    folder_ = std::move(fd);
  }
  return folder_.get();
}

// Every component but the last must exist, or ENOENT is thrown; a missing last one leaves
// real_name empty for the caller to decide. For "/logs/a.obt" the walk starts at "/", skips the
// empty first component, finds logs and ends with folder "/logs" and component "a.obt".
DiskFileSystem::Location DiskFileSystem::resolve(const std::string& name,
                                                 MissingLast missing_last) {
  const std::vector<std::string_view> components = split_components(name);
  const bool from_root = components.size() > 1 && components.front().empty();
  std::string folder = from_root ? "/" : "";
  for (std::size_t i = from_root ? 1 : 0; i + 1 < components.size(); ++i) {
    const std::optional<std::string> real =
        find_entry(folder, components[i], name);
    if (!real) fail(name, ENOENT);
    folder = join_path(folder, *real);
  }
  std::string component(components.back());
  std::optional<std::string> real_name =
      find_entry(folder, component, name, missing_last);
  return {std::move(folder), std::move(component), std::move(real_name)};
}

std::optional<std::string> DiskFileSystem::find_entry(
    const std::string& folder, std::string_view component,
    const std::string& name, MissingLast missing_last) {
  if (component.empty()) return std::nullopt;
  if (component == "." || component == "..") return std::string(component);
  if (const auto cached = folders_.find(folder); cached != folders_.end()) {
    // A hit is trusted without looking at the disk. A miss is final only for kTakeAsNew, where the
    // exclusive creation checks it; otherwise the folder is read once more.
    if (auto real = cached->second.find(component)) return real;
    if (missing_last == MissingLast::kTakeAsNew) return std::nullopt;
    forget(folder);  // the folder may have changed since it was read
  }
  return read_folder(folder, name).find(component);
}

const DiskFileSystem::Folder& DiskFileSystem::read_folder(
    const std::string& folder, const std::string& name) {
  // Filled completely before it enters folders_, so a failed read leaves no partial table. The
  // reference returned holds until the folder's entry is erased.
  Folder table;
  try {
    for (ShortNameEntry& entry :
         read_short_names_at(folder_descriptor(name), folder)) {
      table.real_names.insert(entry.real_name);
      table.real_name_by_short_name.emplace(std::move(entry.short_name),
                                            std::move(entry.real_name));
    }
  } catch (const NoFreeDescriptor& failure) {
    // This kind is thrown again as itself, so callers can still tell it from other failures; just
    // the subject becomes the name asked for.
    throw NoFreeDescriptor(name, failure.cause());
  } catch (const Failure& failure) {
    throw Failure(name, failure.cause());
  }
  return folders_.insert_or_assign(folder, std::move(table)).first->second;
}

void DiskFileSystem::forget(const std::string& folder) {
  folders_.erase(folder);
}

void DiskFileSystem::Folder::add(const std::string& real_name) {
  // The real name is already inserted if no short name can be found, so whoever catches that
  // failure has to drop the table, as note_created does. Names already given stay as they are,
  // even where a fresh read would number them differently.
  if (!real_names.insert(real_name).second) return;
  real_name_by_short_name.emplace(
      short_name_beside(real_name, real_name_by_short_name), real_name);
}

void DiskFileSystem::Folder::drop(const std::string& real_name) {
  if (real_names.erase(real_name) == 0) return;
  std::erase_if(real_name_by_short_name,
                [&](const auto& entry) { return entry.second == real_name; });
}

void DiskFileSystem::note_created(const std::string& folder,
                                  const std::string& real_name) {
  const auto cached = folders_.find(folder);
  // A folder not cached needs no update: its next read sees the new entry.
  if (cached == folders_.end()) return;
  try {
    cached->second.add(real_name);
  } catch (const Failure&) {
    forget(folder);  // no short name left: read again at the next look-up
  }
}

void DiskFileSystem::note_removed(const std::string& folder,
                                  const std::string& real_name) {
  if (const auto cached = folders_.find(folder); cached != folders_.end()) {
    cached->second.drop(real_name);
  }
}

}  // namespace dalven::host

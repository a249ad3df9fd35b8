// The inputs of DiskFileSystem on POSIX: logs and the listing opened for
// reading, following only the links that may be trusted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/disk_files.h"
#include "host/posix/disk_files_parts.h"
#include "host/posix_io.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {

using disk_files::fail;
using disk_files::identity_in;
using disk_files::kNotRegularCause;

namespace {

constexpr std::string_view kLinkOfAnotherUserBefore =
    "a link made by another user (uid ";
constexpr std::string_view kLinkOfAnotherUserAfter = ") is not followed";

// How a log or the listing is opened: for reading only, never waiting for a
// writer or a device (O_NONBLOCK), never taking a terminal as the
// controlling one.
constexpr int kInputFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// How the folder of a link is held while the link is looked at.
#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// The links followed at most from one name, as the kernel's own limit.
constexpr int kMostLinksFollowed = 40;

// The status of an open file that is a regular file: a directory fails as
// it always did, anything else (a FIFO, a device, a socket) as no file to
// read.
struct stat regular_status(const FileDescriptor& fd, const std::string& name) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(name, errno);
  if (S_ISDIR(status.st_mode)) fail(name, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    throw Failure(name, std::string(kNotRegularCause));
  }
  return status;
}

// The folder an entry lies in, held open while the entry is looked at, and
// the entry's name there.
struct EntryPlace {
  FileDescriptor held;  // none: the entry lies in the folder given
  int folder;
  std::string entry;
};

// Where `path` (relative to `folder`, or absolute) leads: its last
// component in the folder of the components before it.
EntryPlace place_of(int folder, const std::string& path,
                    const std::string& name) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {FileDescriptor(), folder, path};
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  std::string entry = path.substr(slash + 1);
  if (entry.empty()) entry = ".";
  FileDescriptor held(::openat(folder, parent.c_str(), kFolderFlags));
  if (!held.is_open()) fail(name, errno);
  const int held_folder = held.get();
  return {std::move(held), held_folder, std::move(entry)};
}

// A link lying in a folder that users other than its owner may write is
// followed only when it belongs to the user running this program or to the
// folder's owner, as Linux's fs.protected_symlinks has it: anyone else who
// may write there could have put it there to have this program read what
// it points to.
void refuse_link_of_another_user(int folder, const struct stat& link,
                                 const std::string& name) {
  struct stat owner {};
  if (::fstat(folder, &owner) != 0) fail(name, errno);
  const bool shared = (owner.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == owner.st_uid) {
    return;
  }
  throw Failure(name, std::string(kLinkOfAnotherUserBefore) +
                          std::to_string(link.st_uid) +
                          std::string(kLinkOfAnotherUserAfter));
}

// The text of the link `entry` of `folder`.
std::string link_text(int folder, const std::string& entry,
                      const std::string& name) {
  std::string text(PATH_MAX + 1, '\0');
  const ssize_t length =
      ::readlinkat(folder, entry.c_str(), text.data(), text.size());
  if (length < 0) fail(name, errno);
  if (static_cast<std::size_t>(length) >= text.size()) fail(name, ENAMETOOLONG);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Opens the file `path` leads to for reading (kInputFlags), following only
// the links that refuse_link_of_another_user lets through.
//
// Each entry is opened with O_NOFOLLOW first: what opens is then no link,
// whatever takes its place afterwards, and a name that is no link costs
// nothing more. Only an entry that is a link (ELOOP) is looked at: its
// owner checked against its folder, held open meanwhile, its text read,
// and the same link looked at again (the same inode: a link's text never
// changes, so the text read is that of the link checked). The text is then
// resolved from the link's own folder, as the kernel resolves it, never
// through the link's name again: a link swapped in after the check is
// never followed. A link that the text leads to is looked at in its turn.
FileDescriptor open_input_descriptor(int folder, const std::string& path,
                                     const std::string& name) {
  FileDescriptor link_folder;  // holds `at` once a link was followed
  int at = folder;
  std::string next = path;
  for (int looks = 0; looks <= kMostLinksFollowed; ++looks) {
    EntryPlace place = place_of(at, next, name);
    FileDescriptor fd(
        ::openat(place.folder, place.entry.c_str(), kInputFlags | O_NOFOLLOW));
    if (fd.is_open()) return fd;
    if (errno != ELOOP) fail(name, errno);
    struct stat link {};
    if (::fstatat(place.folder, place.entry.c_str(), &link,
                  AT_SYMLINK_NOFOLLOW) != 0) {
      fail(name, errno);
    }
    if (!S_ISLNK(link.st_mode)) continue;  // replaced meanwhile: again
    refuse_link_of_another_user(place.folder, link, name);
    std::string text = link_text(place.folder, place.entry, name);
    struct stat again {};
    if (::fstatat(place.folder, place.entry.c_str(), &again,
                  AT_SYMLINK_NOFOLLOW) != 0) {
      fail(name, errno);
    }
    if (identity_in(again) != identity_in(link)) continue;
    if (place.held.is_open()) link_folder = std::move(place.held);
    at = place.folder;
    next = std::move(text);
  }
  fail(name, ELOOP);
}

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

}  // namespace

std::pair<int, std::string> DiskFileSystem::find_input(
    const std::string& name) {
  if (auto found = find_input_without_lock(name)) return std::move(*found);
  std::lock_guard lock(mutex_);
  std::string path = locate_unlocked(name);
  return {folder_descriptor(name), std::move(path)};
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_regular_input(
    const std::string& name) {
  const auto [folder, path] = find_input(name);
  FileDescriptor fd = open_input_descriptor(folder, path, name);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(name, errno);
  if (!S_ISREG(status.st_mode)) return nullptr;
  return std::make_unique<DiskInput>(name, std::move(fd),
                                     static_cast<std::uint64_t>(status.st_size),
                                     identity_in(status));
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_input(
    const std::string& name) {
  const auto [folder, path] = find_input(name);
  FileDescriptor fd = open_input_descriptor(folder, path, name);
  const struct stat status = regular_status(fd, name);
  return std::make_unique<DiskInput>(name, std::move(fd),
                                     static_cast<std::uint64_t>(status.st_size),
                                     identity_in(status));
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_input_again(
    const std::string& name, const text::FileIdentity& made,
    std::string_view replaced_cause) {
  const std::string subject = text::upper_case(name);
  const auto replaced = [&] {
    return Failure(subject, std::string(replaced_cause));
  };
  std::pair<int, std::string> found;
  try {
    found = find_input(name);
  } catch (const NoFreeDescriptor&) {
    throw;
  } catch (const Failure&) {
    throw replaced();  // gone: something else took the name's place
  }
  FileDescriptor fd(
      ::openat(found.first, found.second.c_str(), kInputFlags | O_NOFOLLOW));
  if (!fd.is_open()) {
    if (errno == EMFILE || errno == ENFILE) fail(subject, errno);
    throw replaced();
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(subject, errno);
  if (!S_ISREG(status.st_mode) || identity_in(status) != made) {
    throw replaced();
  }
  return std::make_unique<DiskInput>(subject, std::move(fd),
                                     static_cast<std::uint64_t>(status.st_size),
                                     identity_in(status));
}

}  // namespace dalven::host

#include "host/disk_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
constexpr std::string_view kLinkOfAnotherUserBefore =
    "a link made by another user (uid ";
constexpr std::string_view kLinkOfAnotherUserAfter = ") is not followed";
// A file removed to make room for a new one whose pages take the kernel
// long enough to free that another thread does it: an old report of
// 42 MB took the run 3.7 ms.
constexpr off_t kBigRemovedFile = 1 << 20;
// The stretch of disk reserved at a time ahead of a long output's bytes,
// and the length from which an output is long: a 442 MB report was
// written in 0.06 s instead of 0.09 s.
constexpr off_t kReservedAhead = 8 << 20;

std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of(kPathSeparators, start);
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

text::FileIdentity identity_in(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<text::FileIdentity> identity_of(const FileDescriptor& fd) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::nullopt;
  return identity_in(status);
}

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

// An output's writes, and the room reserved ahead of a long one.
class DiskOutput : public text::OutputSink {
 public:
  DiskOutput(std::string name, FileDescriptor fd)
      : name_(std::move(name)), fd_(std::move(fd)) {}

  void write(const char* data, std::size_t size) override {
    reserve_room_for(size);
    if (const int error = write_all(fd_.get(), data, size)) fail(name_, error);
    written_ += static_cast<off_t>(size);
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

  // Gives back the room reserved past the last byte written: the file ends
  // where its bytes end, on disk too (those of a failed write included).
  // Returns 0 or the error.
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
  bool reserved_ = false;  // room was (or may have been) reserved
  bool may_reserve_ = true;
};

}  // namespace

// The short names of one folder as read from disk, never changed after:
// the entries in byte order of their real names, and where each short name
// comes in byte order of the short names.
class DiskFileSystem::NameTable {
 public:
  // `entries` as assign_short_names gives them.
  explicit NameTable(std::vector<ShortNameEntry> entries)
      : entries_(std::move(entries)) {
    const auto by_real = [](const ShortNameEntry& a, const ShortNameEntry& b) {
      return a.real_name < b.real_name;
    };
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_real)) {
      std::sort(entries_.begin(), entries_.end(), by_real);
    }
    short_order_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      short_order_[i] = static_cast<std::uint32_t>(i);
    }
    // Mostly the same order: most real names are their own short names.
    const auto by_short = [this](std::uint32_t a, std::uint32_t b) {
      return entries_[a].short_name < entries_[b].short_name;
    };
    if (!std::is_sorted(short_order_.begin(), short_order_.end(), by_short)) {
      std::sort(short_order_.begin(), short_order_.end(), by_short);
    }
  }

  const ShortNameEntry* with_real_name(std::string_view real_name) const {
    const auto found = std::lower_bound(
        entries_.begin(), entries_.end(), real_name,
        [](const ShortNameEntry& entry, std::string_view wanted) {
          return entry.real_name < wanted;
        });
    return found != entries_.end() && found->real_name == real_name ? &*found
                                                                    : nullptr;
  }

  const ShortNameEntry* with_short_name(std::string_view short_name) const {
    const auto found =
        std::lower_bound(short_order_.begin(), short_order_.end(), short_name,
                         [this](std::uint32_t entry, std::string_view wanted) {
                           return entries_[entry].short_name < wanted;
                         });
    return found != short_order_.end() &&
                   entries_[*found].short_name == short_name
               ? &entries_[*found]
               : nullptr;
  }

  // The entries in byte order of their short names.
  template <typename Visit>
  void visit_in_short_order(Visit visit) const {
    for (const std::uint32_t i : short_order_) visit(entries_[i]);
  }

 private:
  std::vector<ShortNameEntry> entries_;
  std::vector<std::uint32_t> short_order_;
};

// The names of one folder at one moment: a table read from disk and the
// few entries this object made or removed there since. Never changed once
// made; a change gives a new one, which shares the table.
class DiskFileSystem::FolderNames {
 public:
  explicit FolderNames(std::shared_ptr<const NameTable> table)
      : table_(std::move(table)) {}

  // The real name of the entry `component` names: the one of that real
  // name, or else the one whose short name it is apart from case.
  std::optional<std::string> find(std::string_view component) const {
    if (made_.contains(component) ||
        in_table(table_->with_real_name(component))) {
      return std::string(component);
    }
    const std::string short_name = text::upper_case(component);
    if (const auto made = made_with_short_name(short_name);
        made != made_.end()) {
      return made->first;
    }
    if (const ShortNameEntry* entry = table_->with_short_name(short_name);
        in_table(entry)) {
      return entry->real_name;
    }
    return std::nullopt;
  }

  // These names with the entry `real_name` made in the folder, under a free
  // short name; nothing when it is there already. Throws Failure when no
  // short name is free.
  std::unique_ptr<const FolderNames> with_entry(
      const std::string& real_name) const {
    if (made_.contains(real_name) ||
        in_table(table_->with_real_name(real_name))) {
      return nullptr;
    }
    auto names = std::make_unique<FolderNames>(*this);
    names->made_.emplace(
        real_name,
        short_name_beside(real_name, [this](std::string_view short_name) {
          return is_taken(short_name);
        }));
    return names;
  }

  // These names without the entry `real_name`; nothing when it is not there.
  std::unique_ptr<const FolderNames> without_entry(
      const std::string& real_name) const {
    if (const auto made = made_.find(real_name); made != made_.end()) {
      auto names = std::make_unique<FolderNames>(*this);
      names->made_.erase(real_name);
      return names;
    }
    if (!in_table(table_->with_real_name(real_name))) return nullptr;
    auto names = std::make_unique<FolderNames>(*this);
    names->removed_.insert(real_name);
    return names;
  }

  std::vector<ShortNameEntry> in_short_order() const {
    std::vector<ShortNameEntry> made;
    for (const auto& [real_name, short_name] : made_) {
      made.push_back({real_name, short_name});
    }
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
      return a.short_name < b.short_name;
    });
    std::vector<ShortNameEntry> entries;
    auto next_made = made.begin();
    table_->visit_in_short_order([&](const ShortNameEntry& entry) {
      if (removed_.contains(entry.real_name)) return;
      for (;
           next_made != made.end() && next_made->short_name < entry.short_name;
           ++next_made) {
        entries.push_back(std::move(*next_made));
      }
      entries.push_back(entry);
    });
    entries.insert(entries.end(), std::make_move_iterator(next_made),
                   std::make_move_iterator(made.end()));
    return entries;
  }

 private:
  using Names = std::map<std::string, std::string, std::less<>>;

  // An entry of the table that is still there.
  bool in_table(const ShortNameEntry* entry) const {
    return entry != nullptr && !removed_.contains(entry->real_name);
  }

  Names::const_iterator made_with_short_name(
      std::string_view short_name) const {
    return std::find_if(made_.begin(), made_.end(), [&](const auto& entry) {
      return entry.second == short_name;
    });
  }

  bool is_taken(std::string_view short_name) const {
    return made_with_short_name(short_name) != made_.end() ||
           in_table(table_->with_short_name(short_name));
  }

  std::shared_ptr<const NameTable> table_;
  Names made_;                                  // real name -> short name
  std::set<std::string, std::less<>> removed_;  // real names of the table
};

// Counts a thread that looks up names without the lock while it does.
class ReaderWithoutLock {
 public:
  explicit ReaderWithoutLock(std::atomic<unsigned>& readers)
      : readers_(readers) {
    readers_.fetch_add(1);
  }
  ReaderWithoutLock(const ReaderWithoutLock&) = delete;
  ReaderWithoutLock& operator=(const ReaderWithoutLock&) = delete;
  ~ReaderWithoutLock() { readers_.fetch_sub(1, std::memory_order_release); }

 private:
  std::atomic<unsigned>& readers_;
};

DiskFileSystem::DiskFileSystem(std::string directory)
    : directory_(std::move(directory)) {}

std::optional<std::pair<int, std::string>>
DiskFileSystem::find_input_without_lock(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(kPathSeparators) != std::string::npos) {
    return std::nullopt;
  }
  const int folder = folder_fd_.load(std::memory_order_acquire);
  if (folder < 0) return std::nullopt;
  const ReaderWithoutLock reader(readers_without_lock_);
  const FolderNames* names = here_.load();
  if (names == nullptr) return std::nullopt;
  std::optional<std::string> real_name = names->find(name);
  if (!real_name) return std::nullopt;
  return std::pair<int, std::string>(folder, std::move(*real_name));
}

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
  if (location.real_name) make_room(path, name);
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
  if (closer_.joinable()) closer_.join();
  try {
    closer_ = start_thread_without_signals(
        [held = std::make_shared<FileDescriptor>(std::move(fd))] {
          held->close();
        });
  } catch (const std::exception&) {
    // No thread, or no memory for one: the descriptor is closed here.
  }
}

DiskFileSystem::~DiskFileSystem() {
  if (closer_.joinable()) closer_.join();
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

std::vector<ShortNameEntry> DiskFileSystem::short_names(
    const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto cached = folders_.find("");
  const FolderNames& folder =
      cached != folders_.end() ? *cached->second : read_folder("", name);
  return folder.in_short_order();
}

void DiskFileSystem::read_names_afresh() {
  std::lock_guard lock(mutex_);
  forget("");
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

std::optional<std::string> DiskFileSystem::name_on_disk(
    const std::string& name) {
  if (name.find_first_of(kPathSeparators) != std::string::npos) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  try {
    return resolve(name).real_name;
  } catch (const Failure&) {
    return std::nullopt;
  }
}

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

int DiskFileSystem::folder_descriptor(const std::string& name) {
  if (!folder_.is_open()) {
    FileDescriptor fd(
        ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open()) fail(name, errno);
    folder_ = std::move(fd);
    folder_fd_.store(folder_.get(), std::memory_order_release);
  }
  return folder_.get();
}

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
    if (auto real = cached->second->find(component)) return real;
    if (missing_last == MissingLast::kTakeAsNew) return std::nullopt;
    forget(folder);  // the folder may have changed since it was read
  }
  return read_folder(folder, name).find(component);
}

const DiskFileSystem::FolderNames& DiskFileSystem::read_folder(
    const std::string& folder, const std::string& name) {
  std::vector<ShortNameEntry> entries;
  try {
    entries = read_short_names_at(folder_descriptor(name), folder);
  } catch (const NoFreeDescriptor& failure) {
    throw NoFreeDescriptor(name, failure.cause());
  } catch (const OutOfResources& failure) {
    throw OutOfResources(name, failure.cause());
  } catch (const Failure& failure) {
    throw Failure(name, failure.cause());
  }
  return publish(folder,
                 std::make_unique<const FolderNames>(
                     std::make_shared<const NameTable>(std::move(entries))));
}

const DiskFileSystem::FolderNames& DiskFileSystem::publish(
    const std::string& folder, std::unique_ptr<const FolderNames> names) {
  const FolderNames& published = *names;
  forget(folder);
  if (folder.empty()) here_.store(&published);
  folders_.emplace(folder, std::move(names));
  return published;
}

void DiskFileSystem::forget(const std::string& folder) {
  const auto cached = folders_.find(folder);
  if (cached == folders_.end()) return;
  if (folder.empty()) {
    // Threads may still be looking up the names that go: they are kept
    // until none is.
    if (here_.load() == cached->second.get()) here_.store(nullptr);
    retired_.push_back(std::move(cached->second));
    if (readers_without_lock_.load() == 0) retired_.clear();
  }
  folders_.erase(cached);
}

void DiskFileSystem::note_created(const std::string& folder,
                                  const std::string& real_name) {
  const auto cached = folders_.find(folder);
  if (cached == folders_.end()) return;
  try {
    if (auto names = cached->second->with_entry(real_name)) {
      publish(folder, std::move(names));
    }
  } catch (const Failure&) {
    forget(folder);  // no short name left: read again at the next look-up
  }
}

void DiskFileSystem::note_removed(const std::string& folder,
                                  const std::string& real_name) {
  const auto cached = folders_.find(folder);
  if (cached == folders_.end()) return;
  if (auto names = cached->second->without_entry(real_name)) {
    publish(folder, std::move(names));
  }
}

}  // namespace dalven::host

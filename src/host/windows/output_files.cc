// The files of a folder on Windows: CreateFileW and friends over the wide
// names of the system, seen through the program's own short names (the
// aliases of short_names.h, never the volume's 8.3 names, which differ
// from volume to volume), with a map from each short name to the real
// wide name.
#include "host/disk_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/short_names.h"
#include "host/windows/windows_text.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {
namespace {

using text::kPathSeparators;

constexpr std::string_view kAppearedCause =
    "another file of this name appeared while it was being created";
constexpr std::string_view kNotRegularCause = "not a regular file";
// A file that another program holds open without letting it be removed (a
// report open in a spreadsheet) cannot be replaced.
constexpr std::string_view kHeldOpenCause =
    "the file is open in another program; close it and run again";
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What others may do with a file this program writes: read it, remove it.
constexpr DWORD kShareWhileWriting = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kMostBytesAtOnce = 1 << 30;
constexpr wchar_t kWideSeparator = L'\\';

// FILE_DISPOSITION_INFO_EX, which not every MinGW-w64 declares: a file
// removed with POSIX semantics loses its name at once, even while other
// programs still hold it open.
constexpr int kFileDispositionInfoEx = 21;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
  DWORD flags;
};

[[noreturn]] void fail(const std::string& name, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION) {
    throw Failure(name, std::string(kHeldOpenCause));
  }
  fail_with_windows_error(name, error);
}

[[noreturn]] void fail_errno(const std::string& name, int error) {
  fail_with_error(name, error);
}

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

std::string join_path(const std::string& folder, std::string_view entry) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += entry;
  return path;
}

struct FileFacts {
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD type = FILE_TYPE_UNKNOWN;
};

FileFacts facts_of(HANDLE handle, const std::string& name) {
  FileFacts facts;
  if (!::GetFileInformationByHandle(handle, &facts.information)) {
    fail(name, ::GetLastError());
  }
  facts.type = ::GetFileType(handle);
  return facts;
}

bool is_directory(const FileFacts& facts) {
  return (facts.information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_reparse_point(const FileFacts& facts) {
  return (facts.information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) !=
         0;
}

// A regular file: a file on disk that is no directory.
bool is_regular(const FileFacts& facts) {
  return facts.type == FILE_TYPE_DISK && !is_directory(facts);
}

// The volume's serial number and the file's ID, which stay while it exists.
text::FileIdentity identity_in(const FileFacts& facts) {
  const BY_HANDLE_FILE_INFORMATION& info = facts.information;
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
              info.nFileIndexLow};
}

std::uint64_t size_in(const FileFacts& facts) {
  const BY_HANDLE_FILE_INFORMATION& info = facts.information;
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
         info.nFileSizeLow;
}

std::optional<text::FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileFacts facts;
  facts.information = info;
  return identity_in(facts);
}

// An existing file opened for reading, or a directory (so that it can be
// told as one), with every sharing allowed: an editor or a spreadsheet may
// hold a log meanwhile.
Handle open_for_reading(const std::wstring& path, DWORD flags) {
  return Handle(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                              nullptr));
}

// Reads at an offset with an OVERLAPPED offset: that moves the handle's
// own position, so the input keeps its own for read().
class DiskInput : public text::InputSource {
 public:
  DiskInput(std::string name, Handle handle, std::uint64_t size,
            text::FileIdentity identity)
      : name_(std::move(name)),
        handle_(std::move(handle)),
        size_(size),
        identity_(identity) {}

  std::size_t read(char* buffer, std::size_t capacity) override {
    const std::size_t count = read_at(position_, buffer, capacity);
    position_ += count;
    return count;
  }

  std::optional<text::FileIdentity> identity() const override {
    return identity_;
  }

  std::optional<std::uint64_t> size() const override { return size_; }

  std::size_t read_at(std::uint64_t offset, char* buffer,
                      std::size_t capacity) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(capacity, kMostBytesAtOnce));
    if (!::ReadFile(handle_.get(), buffer, wanted, &count, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return 0;
      fail(name_, error);
    }
    return count;
  }

 private:
  std::string name_;
  Handle handle_;
  std::uint64_t size_;
  text::FileIdentity identity_;
  std::uint64_t position_ = 0;
};

class DiskOutput : public text::OutputSink {
 public:
  DiskOutput(std::string name, Handle handle)
      : name_(std::move(name)), handle_(std::move(handle)) {}

  void write(const char* data, std::size_t size) override {
    while (size > 0) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(size, kMostBytesAtOnce));
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), data, chunk, &written, nullptr)) {
        fail(name_, ::GetLastError());
      }
      data += written;
      size -= written;
    }
  }

  void close() override {
    if (!handle_.is_open()) return;
    if (!::CloseHandle(handle_.release())) fail(name_, ::GetLastError());
  }

  std::optional<text::FileIdentity> identity() const override {
    return identity_of(handle_.get());
  }

 private:
  std::string name_;
  Handle handle_;
};

// Renames the file `handle` holds (opened with DELETE) within its folder
// to a name of its own, so that its name is free at once even while
// another program still holds it; false when it cannot be renamed.
bool rename_aside(HANDLE handle) {
  static std::atomic<unsigned> renamed = 0;
  const std::wstring name = L".dalven-replaced-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(renamed.fetch_add(1));
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) +
                           name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  info->FileName[name.size()] = L'\0';
  return ::SetFileInformationByHandle(handle, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// Removes the file `handle` holds (opened with DELETE): with POSIX
// semantics where the system has them (its name goes at once); else it is
// renamed aside first and goes when its last handle closes.
bool remove_by_handle(HANDLE handle) {
  DispositionInfoEx posix{kDispositionDelete | kDispositionPosixSemantics};
  if (::SetFileInformationByHandle(
          handle,
          static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
          &posix, sizeof posix)) {
    return true;
  }
  rename_aside(handle);  // else the name stays until the others close it
  FILE_DISPOSITION_INFO classic{};
  classic.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &classic,
                                      sizeof classic) != 0;
}

}  // namespace

// The names of one folder at one moment: each entry's real name (UTF-8),
// its short name and its wide name on disk. Never changed once made; a
// change gives a new one.
class DiskFileSystem::FolderNames {
 public:
  struct Entry {
    ShortNameEntry names;
    std::wstring wide;
  };

  // `entries` in any order.
  explicit FolderNames(std::vector<Entry> entries)
      : entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) {
                return a.names.short_name < b.names.short_name;
              });
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      by_real_.emplace(entries_[i].names.real_name, i);
      by_short_.emplace(entries_[i].names.short_name, i);
    }
  }

  // The entry `component` names: the one of that real name, or else the
  // one whose short name it is apart from case.
  const Entry* find(std::string_view component) const {
    if (const auto real = by_real_.find(component); real != by_real_.end()) {
      return &entries_[real->second];
    }
    const auto short_name = by_short_.find(text::upper_case(component));
    return short_name != by_short_.end() ? &entries_[short_name->second]
                                         : nullptr;
  }

  std::unique_ptr<const FolderNames> with_entry(
      const std::string& real_name) const {
    if (by_real_.contains(real_name)) return nullptr;
    std::vector<Entry> entries = entries_;
    entries.push_back(
        {{real_name, short_name_beside(real_name,
                                       [this](std::string_view short_name) {
                                         return by_short_.contains(short_name);
                                       })},
         wide_from_utf8(real_name)});
    return std::make_unique<const FolderNames>(std::move(entries));
  }

  std::unique_ptr<const FolderNames> without_entry(
      const std::string& real_name) const {
    const auto real = by_real_.find(real_name);
    if (real == by_real_.end()) return nullptr;
    std::vector<Entry> entries = entries_;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(real->second));
    return std::make_unique<const FolderNames>(std::move(entries));
  }

  std::vector<ShortNameEntry> in_short_order() const {
    std::vector<ShortNameEntry> names;
    names.reserve(entries_.size());
    for (const Entry& entry : entries_) names.push_back(entry.names);
    return names;
  }

 private:
  std::vector<Entry> entries_;  // in byte order of the short names
  std::map<std::string, std::size_t, std::less<>> by_real_;
  std::map<std::string, std::size_t, std::less<>> by_short_;
};

namespace {

// The wide path of `folder` ("" the folder relative names start from, or
// an absolute path) below `directory`.
std::wstring wide_folder(const std::string& directory,
                         const std::string& folder) {
  const bool absolute =
      !folder.empty() && (folder.front() == '\\' || folder.front() == '/');
  std::wstring path = wide_from_utf8(absolute ? folder : directory);
  if (!absolute && !folder.empty()) {
    path += kWideSeparator;
    path += wide_from_utf8(folder);
  }
  return path;
}

std::wstring wide_entry(std::wstring folder, std::wstring_view entry) {
  if (!folder.empty() && folder.back() != kWideSeparator) {
    folder += kWideSeparator;
  }
  folder += entry;
  return folder;
}

}  // namespace

DiskFileSystem::DiskFileSystem(std::string directory)
    : directory_(std::move(directory)) {}

DiskFileSystem::~DiskFileSystem() = default;

const DiskFileSystem::FolderNames& DiskFileSystem::read_folder(
    const std::string& folder, const std::string& name) {
  const std::wstring pattern =
      wide_entry(wide_folder(directory_, folder), L"*");
  WIN32_FIND_DATAW found{};
  Handle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  std::vector<std::string> real_names;
  std::map<std::string, std::wstring> wide_names;
  if (!search.is_open()) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) fail(name, error);
  } else {
    do {
      const std::wstring_view wide = found.cFileName;
      if (wide == L"." || wide == L"..") continue;
      std::string real = utf8_from_wide(wide);
      wide_names.emplace(real, wide);
      real_names.push_back(std::move(real));
    } while (::FindNextFileW(search.get(), &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search.release());
    if (error != ERROR_NO_MORE_FILES) fail(name, error);
  }
  std::vector<FolderNames::Entry> entries;
  for (ShortNameEntry& entry : assign_short_names(std::move(real_names))) {
    std::wstring wide = wide_names[entry.real_name];
    entries.push_back({std::move(entry), std::move(wide)});
  }
  return publish(folder,
                 std::make_unique<const FolderNames>(std::move(entries)));
}

const DiskFileSystem::FolderNames& DiskFileSystem::publish(
    const std::string& folder, std::unique_ptr<const FolderNames> names) {
  const FolderNames& published = *names;
  folders_[folder] = std::move(names);
  return published;
}

void DiskFileSystem::forget(const std::string& folder) {
  folders_.erase(folder);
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

std::optional<std::string> DiskFileSystem::find_entry(
    const std::string& folder, std::string_view component,
    const std::string& name, MissingLast missing_last) {
  if (component.empty()) return std::nullopt;
  if (component == "." || component == "..") return std::string(component);
  if (const auto cached = folders_.find(folder); cached != folders_.end()) {
    if (const auto* entry = cached->second->find(component)) {
      return entry->names.real_name;
    }
    if (missing_last == MissingLast::kTakeAsNew) return std::nullopt;
  }
  const auto* entry = read_folder(folder, name).find(component);
  if (entry == nullptr) return std::nullopt;
  return entry->names.real_name;
}

DiskFileSystem::Location DiskFileSystem::resolve(const std::string& name,
                                                 MissingLast missing_last) {
  const std::vector<std::string_view> components = split_components(name);
  const bool from_root = components.size() > 1 && components.front().empty();
  std::string folder = from_root ? "\\" : "";
  for (std::size_t i = from_root ? 1 : 0; i + 1 < components.size(); ++i) {
    const std::optional<std::string> real =
        find_entry(folder, components[i], name);
    if (!real) fail_errno(name, ENOENT);
    folder = join_path(folder, *real);
  }
  std::string component(components.back());
  std::optional<std::string> real_name =
      find_entry(folder, component, name, missing_last);
  return {std::move(folder), std::move(component), std::move(real_name)};
}

std::string DiskFileSystem::locate_unlocked(const std::string& name) {
  const Location location = resolve(name);
  if (!location.real_name) fail_errno(name, ENOENT);
  return join_path(location.folder, *location.real_name);
}

namespace {

// The wide path of the entry `real_name` of `folder`, under the wide name
// the folder was read with when it is known.
std::wstring wide_path_of(const std::string& directory,
                          const std::string& folder,
                          const std::string& real_name,
                          const std::wstring* known_wide) {
  return wide_entry(
      wide_folder(directory, folder),
      known_wide != nullptr ? *known_wide : wide_from_utf8(real_name));
}

}  // namespace

std::unique_ptr<text::InputSource> DiskFileSystem::open_input(
    const std::string& name) {
  std::wstring path;
  {
    std::lock_guard lock(mutex_);
    const Location location = resolve(name);
    if (!location.real_name) fail_errno(name, ENOENT);
    const auto cached = folders_.find(location.folder);
    const auto* entry = cached != folders_.end()
                            ? cached->second->find(*location.real_name)
                            : nullptr;
    path = wide_path_of(directory_, location.folder, *location.real_name,
                        entry != nullptr ? &entry->wide : nullptr);
  }
  Handle handle = open_for_reading(path, 0);
  if (!handle.is_open()) fail(name, ::GetLastError());
  const FileFacts facts = facts_of(handle.get(), name);
  if (is_directory(facts)) fail_errno(name, EISDIR);
  if (!is_regular(facts)) throw Failure(name, std::string(kNotRegularCause));
  return std::make_unique<DiskInput>(name, std::move(handle), size_in(facts),
                                     identity_in(facts));
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_regular_input(
    const std::string& name) {
  try {
    return open_input(name);
  } catch (const Failure& failure) {
    if (failure.cause() == kNotRegularCause ||
        failure.cause() == error_text(EISDIR)) {
      return nullptr;
    }
    throw;
  }
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_input_again(
    const std::string& name, const text::FileIdentity& made,
    std::string_view replaced_cause) {
  const std::string subject = text::upper_case(name);
  const auto replaced = [&] {
    return Failure(subject, std::string(replaced_cause));
  };
  std::wstring path;
  try {
    std::lock_guard lock(mutex_);
    path = wide_from_utf8(join_path(directory_, locate_unlocked(name)));
  } catch (const Failure&) {
    throw replaced();  // gone: something else took the name's place
  }
  Handle handle = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle.is_open()) throw replaced();
  const FileFacts facts = facts_of(handle.get(), subject);
  if (!is_regular(facts) || is_reparse_point(facts) ||
      identity_in(facts) != made) {
    throw replaced();
  }
  return std::make_unique<DiskInput>(subject, std::move(handle), size_in(facts),
                                     identity_in(facts));
}

namespace {

// Removes the entry at `path` so that a new file can take its place: a
// link or other reparse point is removed itself, a regular file when it is
// not read-only; a directory or any other kind of file fails.
void make_room_at(const std::wstring& path, const std::string& name) {
  Handle handle(::CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr));
  if (!handle.is_open()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return;  // gone meanwhile
    fail(name, error);
  }
  const FileFacts facts = facts_of(handle.get(), name);
  if (!is_reparse_point(facts)) {
    if (is_directory(facts)) fail_errno(name, EISDIR);
    if (facts.type != FILE_TYPE_DISK) {
      throw Failure(name, std::string(kNotRegularCause));
    }
    // A file made read-only stays protected, as emptying it would fail.
    if ((facts.information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      fail_errno(name, EACCES);
    }
  }
  if (!remove_by_handle(handle.get())) fail(name, ::GetLastError());
}

// A new file at `path`, never through a link (CREATE_NEW fails on any
// entry of the name); INVALID_HANDLE_VALUE with the error kept otherwise.
Handle create_new(const std::wstring& path, DWORD access, DWORD share) {
  return Handle(::CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool appeared(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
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
      const auto* found = folders_[""]->find(entry.real_name);
      make_room_at(wide_path_of(directory_, "", entry.real_name,
                                found != nullptr ? &found->wide : nullptr),
                   name);
    }
  }
  forget("");  // read again at the next look-up
  Handle handle = create_new(wide_path_of(directory_, "", real_name, nullptr),
                             GENERIC_READ | GENERIC_WRITE, kShareAll);
  if (!handle.is_open()) {
    const DWORD error = ::GetLastError();
    if (appeared(error)) throw Failure(name, std::string(kAppearedCause));
    fail(name, error);
  }
  const std::optional<text::FileIdentity> identity = identity_of(handle.get());
  if (!identity) fail(name, ::GetLastError());
  const int held = ::_open_osfhandle(
      reinterpret_cast<std::intptr_t>(handle.get()), _O_RDONLY);
  if (held < 0) fail_errno(name, EMFILE);
  handle.release();
  return {FileDescriptor(held), *identity};
}

std::unique_ptr<text::OutputSink> DiskFileSystem::open_output(
    const std::string& name) {
  std::lock_guard lock(mutex_);
  Location location = resolve(name, MissingLast::kTakeAsNew);
  if (location.component.empty()) fail_errno(name, ENOENT);
  for (int attempt = 0;; ++attempt) {
    const std::string real_name = location.real_name
                                      ? *location.real_name
                                      : text::upper_case(location.component);
    const auto cached = folders_.find(location.folder);
    const auto* entry = location.real_name && cached != folders_.end()
                            ? cached->second->find(real_name)
                            : nullptr;
    const std::wstring path =
        wide_path_of(directory_, location.folder, real_name,
                     entry != nullptr ? &entry->wide : nullptr);
    if (location.real_name) make_room_at(path, name);
    Handle handle = create_new(path, GENERIC_WRITE, kShareWhileWriting);
    if (handle.is_open()) {
      if (!location.real_name) note_created(location.folder, real_name);
      return std::make_unique<DiskOutput>(name, std::move(handle));
    }
    const DWORD error = ::GetLastError();
    forget(location.folder);
    // A name missing from the names read that appeared since is replaced
    // as any existing entry is.
    if (appeared(error) && !location.real_name && attempt == 0) {
      location = resolve(name);
      continue;
    }
    if (appeared(error)) throw Failure(name, std::string(kAppearedCause));
    fail(name, error);
  }
}

void DiskFileSystem::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  const Location location = resolve(name);
  if (!location.real_name) fail_errno(name, ENOENT);
  const std::wstring path =
      wide_path_of(directory_, location.folder, *location.real_name, nullptr);
  Handle handle(::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
  if (!handle.is_open() || !remove_by_handle(handle.get())) {
    const DWORD error = ::GetLastError();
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
  folders_.clear();
}

std::string DiskFileSystem::locate(const std::string& name) {
  std::lock_guard lock(mutex_);
  return locate_unlocked(name);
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

// A named mutex, "Local\dalven-<volume serial>-<folder's file ID>", which
// the system releases when the process that holds it ends.
bool DiskFileSystem::lock_folder() {
  std::lock_guard lock(mutex_);
  if (folder_lock_) return true;
  const Handle folder = open_for_reading(wide_from_utf8(directory_), 0);
  if (!folder.is_open()) return true;  // the listing fails and tells why
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) return true;
  wchar_t mutex_name[64];
  std::swprintf(mutex_name, 64, L"Local\\dalven-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutex_name);
  if (mutex == nullptr) return true;  // no lock to be had: run without one
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  folder_lock_ = std::shared_ptr<void>(mutex, [](void* held) {
    ::ReleaseMutex(held);
    ::CloseHandle(held);
  });
  return true;
}

void DiskFileSystem::unlock_folder() {
  std::lock_guard lock(mutex_);
  folder_lock_.reset();
}

}  // namespace dalven::host

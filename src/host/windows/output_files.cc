// The outputs of DiskFileSystem on Windows: files made anew in place of
// the entries of their names, which are removed by handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "host/short_names.h"
#include "host/windows/disk_files_parts.h"
#include "host/windows/folder_names.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {

using disk_files::facts_of;
using disk_files::fail;
using disk_files::fail_errno;
using disk_files::FileFacts;
using disk_files::identity_of;
using disk_files::is_directory;
using disk_files::is_reparse_point;
using disk_files::kMostBytesAtOnce;
using disk_files::kNotRegularCause;
using disk_files::kShareAll;
using disk_files::wide_path_of;

namespace {

constexpr std::string_view kAppearedCause =
    "another file of this name appeared while it was being created";
// What others may do with a file this program writes: read it, remove it.
constexpr DWORD kShareWhileWriting = FILE_SHARE_READ | FILE_SHARE_DELETE;

// FILE_DISPOSITION_INFO_EX, which not every MinGW-w64 declares: a file
// removed with POSIX semantics loses its name at once, even while other
// programs still hold it open.
constexpr int kFileDispositionInfoEx = 21;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
  DWORD flags;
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

}  // namespace dalven::host

// The built-in "dir" on Windows, over FindFirstFileExW: the DOS layout of
// listing_layout.h, whatever layout the system's own dir writes.
#include "host/directory_listing.h"

#include <windows.h>

#include <map>
#include <optional>
#include <vector>

#include "host/directory_listing_parts.h"
#include "host/disk_files.h"
#include "host/listing_layout.h"
#include "host/short_names.h"
#include "host/windows/windows_text.h"
#include "text/failure.h"
#include "text/text.h"

namespace dalven::host {
namespace {

// Seconds between the start of 1601 (FILETIME) and of 1970 (time_t).
constexpr std::uint64_t kEpochDifference = 11644473600ULL;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000ULL;

std::time_t time_of(const FILETIME& when) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(when.dwHighDateTime) << 32) |
      when.dwLowDateTime;
  return static_cast<std::time_t>(ticks / kFileTimeTicksPerSecond -
                                  kEpochDifference);
}

struct FileStatus {
  bool regular = false;
  std::uintmax_t size = 0;
  std::time_t modified = 0;
};

// The status of a link or other reparse point: that of the file it leads
// to; nothing when it leads nowhere.
std::optional<FileStatus> followed_status(const std::wstring& path) {
  const Handle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.is_open()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  return FileStatus{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                        ::GetFileType(handle.get()) == FILE_TYPE_DISK,
                    (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) |
                        info.nFileSizeLow,
                    time_of(info.ftLastWriteTime)};
}

// The status of every entry of `directory`, by its real name (UTF-8).
std::map<std::string, FileStatus> statuses_in(const std::string& directory) {
  std::wstring folder = wide_from_utf8(directory);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  std::map<std::string, FileStatus> statuses;
  WIN32_FIND_DATAW found{};
  Handle search(::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic,
                                   &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  if (!search.is_open()) return statuses;
  do {
    FileStatus status{(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                      (static_cast<std::uintmax_t>(found.nFileSizeHigh) << 32) |
                          found.nFileSizeLow,
                      time_of(found.ftLastWriteTime)};
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      const std::optional<FileStatus> followed =
          followed_status(folder + found.cFileName);
      if (!followed) continue;
      status = *followed;
    }
    statuses.emplace(utf8_from_wide(found.cFileName), status);
  } while (::FindNextFileW(search.get(), &found));
  ::FindClose(search.release());
  return statuses;
}

// The folder as DOS names it: its full path with backslashes, upper-cased.
std::string dos_folder_name(const std::string& directory) {
  const std::wstring wide = wide_from_utf8(directory);
  wchar_t full[MAX_PATH * 4];
  const DWORD length =
      ::GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
  std::string name = length > 0 && length < MAX_PATH * 4
                         ? utf8_from_wide(std::wstring_view(full, length))
                         : directory;
  while (name.size() > 3 && name.back() == '\\') name.pop_back();
  return text::upper_case(name);
}

std::uintmax_t free_bytes(const std::string& directory) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(wide_from_utf8(directory).c_str(), &available,
                             nullptr, nullptr)) {
    return 0;
  }
  return available.QuadPart;
}

}  // namespace

// The listing's own file is left out by its short name: the names of the
// folder are read after it was made.
std::string folder_listing_text(
    DiskFileSystem& folder_files, std::string_view pattern,
    const std::string& upper_output_name,
    const std::optional<text::FileIdentity>& /*written*/) {
  const std::string& directory = folder_files.directory();
  const std::vector<ShortNameEntry> entries =
      folder_files.short_names(directory);
  const std::map<std::string, FileStatus> statuses = statuses_in(directory);
  std::vector<ListedFile> listed;
  for (const ShortNameEntry& entry : entries) {
    if (entry.short_name == upper_output_name ||
        !wildcard_matches(pattern, entry.real_name)) {
      continue;
    }
    const auto status = statuses.find(entry.real_name);
    if (status == statuses.end() || !status->second.regular) continue;
    listed.push_back(
        {entry.short_name, status->second.size, status->second.modified});
  }
  if (listed.empty()) return {};
  return listing_text(dos_folder_name(directory), listed,
                      free_bytes(directory));
}

}  // namespace dalven::host

// The files of a folder on Windows: CreateFileW and friends over the wide
// names of the system, seen through the program's own short names (the
// aliases of short_names.h, never the volume's 8.3 names, which differ
// from volume to volume), with a map from each short name to the real
// wide name.
//
// What the files of DiskFileSystem on Windows share: how a failure names
// its error, the facts of an open file, and the wide paths of entries.
#pragma once

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/windows/windows_text.h"
#include "text/failure.h"
#include "text/files.h"

namespace dalven::host::disk_files {

inline constexpr std::string_view kNotRegularCause = "not a regular file";
// A file that another program holds open without letting it be removed (a
// report open in a spreadsheet) cannot be replaced.
inline constexpr std::string_view kHeldOpenCause =
    "the file is open in another program; close it and run again";
inline constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr DWORD kMostBytesAtOnce = 1 << 30;
inline constexpr wchar_t kWideSeparator = L'\\';

[[noreturn]] inline void fail(const std::string& name, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION) {
    throw Failure(name, std::string(kHeldOpenCause));
  }
  fail_with_windows_error(name, error);
}

[[noreturn]] inline void fail_errno(const std::string& name, int error) {
  fail_with_error(name, error);
}

inline std::string join_path(const std::string& folder,
                             std::string_view entry) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += entry;
  return path;
}

struct FileFacts {
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD type = FILE_TYPE_UNKNOWN;
};

inline FileFacts facts_of(HANDLE handle, const std::string& name) {
  FileFacts facts;
  if (!::GetFileInformationByHandle(handle, &facts.information)) {
    fail(name, ::GetLastError());
  }
  facts.type = ::GetFileType(handle);
  return facts;
}

inline bool is_directory(const FileFacts& facts) {
  return (facts.information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline bool is_reparse_point(const FileFacts& facts) {
  return (facts.information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) !=
         0;
}

// A regular file: a file on disk that is no directory.
inline bool is_regular(const FileFacts& facts) {
  return facts.type == FILE_TYPE_DISK && !is_directory(facts);
}

// The volume's serial number and the file's ID, which stay while it exists.
inline text::FileIdentity identity_in(const FileFacts& facts) {
  const BY_HANDLE_FILE_INFORMATION& info = facts.information;
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
              info.nFileIndexLow};
}

inline std::uint64_t size_in(const FileFacts& facts) {
  const BY_HANDLE_FILE_INFORMATION& info = facts.information;
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
         info.nFileSizeLow;
}

inline std::optional<text::FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileFacts facts;
  facts.information = info;
  return identity_in(facts);
}

// An existing file opened for reading, or a directory (so that it can be
// told as one), with every sharing allowed: an editor or a spreadsheet may
// hold a log meanwhile.
inline Handle open_for_reading(const std::wstring& path, DWORD flags) {
  return Handle(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                              nullptr));
}

// The wide path of `folder` ("" the folder relative names start from, or
// an absolute path) below `directory`.
inline std::wstring wide_folder(const std::string& directory,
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

inline std::wstring wide_entry(std::wstring folder, std::wstring_view entry) {
  if (!folder.empty() && folder.back() != kWideSeparator) {
    folder += kWideSeparator;
  }
  folder += entry;
  return folder;
}

// The wide path of the entry `real_name` of `folder`, under the wide name
// the folder was read with when it is known.
inline std::wstring wide_path_of(const std::string& directory,
                                 const std::string& folder,
                                 const std::string& real_name,
                                 const std::wstring* known_wide) {
  return wide_entry(
      wide_folder(directory, folder),
      known_wide != nullptr ? *known_wide : wide_from_utf8(real_name));
}

}  // namespace dalven::host::disk_files

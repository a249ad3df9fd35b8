// What the files of DiskFileSystem on POSIX share: how a failure names its
// errno, how a path is joined, and a file's identity.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/posix_io.h"
#include "text/files.h"

namespace dalven::host::disk_files {

inline constexpr std::string_view kNotRegularCause = "not a regular file";

// `entry` inside `folder`; "" is the folder descriptor's own folder.
inline std::string join_path(const std::string& folder,
                             std::string_view entry) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += entry;
  return path;
}

[[noreturn]] inline void fail(const std::string& name, int error) {
  fail_with_error(name, error);
}

inline text::FileIdentity identity_in(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

inline std::optional<text::FileIdentity> identity_of(const FileDescriptor& fd) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::nullopt;
  return identity_in(status);
}

}  // namespace dalven::host::disk_files

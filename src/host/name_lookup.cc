// The look-ups of DiskFileSystem that are the same on every system: they go
// through resolve, which each system's folder names answer.
#include "host/name_lookup.h"

#include <mutex>
#include <optional>
#include <string>

#include "host/disk_files.h"
#include "text/failure.h"
#include "text/files.h"

namespace dalven::host {

using text::kPathSeparators;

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

}  // namespace dalven::host

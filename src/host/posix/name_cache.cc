// The names DiskFileSystem keeps of each folder on POSIX: read once, kept
// up to date as it creates and removes entries, read again when a name is
// missing.
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "host/name_lookup.h"
#include "host/posix/disk_files_parts.h"
#include "host/posix/folder_names.h"
#include "host/posix_io.h"
#include "host/short_names.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {

using disk_files::fail;
using disk_files::join_path;

DiskFileSystem::DiskFileSystem(std::string directory)
    : directory_(std::move(directory)) {}
std::vector<ShortNameEntry> DiskFileSystem::short_names(
    const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto cached = folders_.find("");
  // The reference points into the cache, so the lock must be held until in_short_order has built
  // its own list.
  const FolderNames& folder =
      cached != folders_.end() ? *cached->second : read_folder("", name);
  return folder.in_short_order();
}

void DiskFileSystem::read_names_afresh() {
  std::lock_guard lock(mutex_);
  // Goes before the clear: forget retires the names that threads without the lock may still be
  // reading, while clear alone would destroy them at once.
  forget("");
  folders_.clear();
}

// The caller holds mutex_. The path is relative to the descriptor of folder_descriptor unless it
// starts with a slash.
std::string DiskFileSystem::locate_unlocked(const std::string& name) {
  const Location location = resolve(name);
  if (!location.real_name) fail(name, ENOENT);
  return join_path(location.folder, *location.real_name);
}

int DiskFileSystem::folder_descriptor(const std::string& name) {
  if (!folder_.is_open()) {
    FileDescriptor fd(
        ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open()) fail(name, errno);
    folder_ = std::move(fd);
    // Stored only once the descriptor is open; find_input_without_lock takes a negative value as
    // not opened yet and falls back to the locked way.
    folder_fd_.store(folder_.get(), std::memory_order_release);
  }
  return folder_.get();
}

// Walks the components from left to right, replacing each by its real name on disk. With the
// components "", "VAR" and "LOG", the walk starts at "/", finds say "var" there, and ends with
// folder "/var" and component "LOG". A missing folder on the way fails with ENOENT, while a
// missing last component comes back without a real name, for the caller to judge.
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

// A name found in the cache is taken without looking at the disk. A miss drops the cached names
// and reads the folder once more, unless kTakeAsNew accepts the miss as it stands.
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
    // Each failure is thrown again under the name asked for but keeps its type: open_input_again,
    // for one, lets NoFreeDescriptor through and takes other failures as a replaced file.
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

// The reference returned lasts until the folder is next published or forgotten, since either drops
// these names from the cache.
const DiskFileSystem::FolderNames& DiskFileSystem::publish(
    const std::string& folder, std::unique_ptr<const FolderNames> names) {
  const FolderNames& published = *names;
  // The old entry must go first: emplace leaves an existing key as it is, and the new names would
  // be lost.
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
    // A reader counts itself before it loads here_, and here_ no longer points to the old names by
    // now. A count of 0 therefore means that nobody holds them; otherwise they stay in retired_
    // for a later call to clear.
    if (readers_without_lock_.load() == 0) retired_.clear();
  }
  folders_.erase(cached);
}

// A folder that is not cached needs no note, as its next look-up reads the disk. For a cached one
// a changed copy is published, because threads without the lock may be reading the present one.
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

// The names DiskFileSystem keeps of each folder on Windows: read once with
// FindFirstFileExW, kept up to date as it creates and removes entries, read
// again when a name is missing.
#include <windows.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "host/name_lookup.h"
#include "host/short_names.h"
#include "host/windows/disk_files_parts.h"
#include "host/windows/folder_names.h"
#include "host/windows/windows_text.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {

using disk_files::fail;
using disk_files::fail_errno;
using disk_files::join_path;
using disk_files::wide_entry;
using disk_files::wide_folder;

// Reads nothing from the disk: a folder is listed when a name is first looked up in it.
DiskFileSystem::DiskFileSystem(std::string directory)
    : directory_(std::move(directory)) {}

DiskFileSystem::~DiskFileSystem() = default;

// Lists the whole folder and puts the result in place of any cached names. The caller holds
// mutex_; the reference returned lasts until this folder is published again or forgotten, or the
// cache is cleared. `name` serves only as the subject of a failure.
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
    // No match for the pattern counts as an empty folder, which is published with no entries.
    if (error != ERROR_FILE_NOT_FOUND) fail(name, error);
  } else {
    // The first entry is already in found, so the loop handles it before asking for the next one.
    // A `continue` still runs the FindNextFileW in the condition.
    do {
      const std::wstring_view wide = found.cFileName;
      if (wide == L"." || wide == L"..") continue;
      std::string real = utf8_from_wide(wide);
      // Copies the name before real is moved from below. The wide view itself points into found,
      // which the next call overwrites.
      wide_names.emplace(real, wide);
      real_names.push_back(std::move(real));
    } while (::FindNextFileW(search.get(), &found));
    // Kept before FindClose, which could change the last error. Any ending but ERROR_NO_MORE_FILES
    // fails, so a listing cut short is not published.
    const DWORD error = ::GetLastError();
    ::FindClose(search.release());
    if (error != ERROR_NO_MORE_FILES) fail(name, error);
  }
  std::vector<FolderNames::Entry> entries;
  for (ShortNameEntry& entry : assign_short_names(std::move(real_names))) {
    // Fetched before the next line moves entry, and with it the real name used as the key.
    std::wstring wide = wide_names[entry.real_name];
    entries.push_back({std::move(entry), std::move(wide)});
  }
  return publish(folder,
                 std::make_unique<const FolderNames>(std::move(entries)));
}

// The names object stays where it is when its unique_ptr moves, so the reference taken first
// remains good. The snapshot it replaces is dropped, and pointers to entries found in that one
// must not be used afterwards.
const DiskFileSystem::FolderNames& DiskFileSystem::publish(
    const std::string& folder, std::unique_ptr<const FolderNames> names) {
  const FolderNames& published = *names;
  folders_[folder] = std::move(names);
  return published;
}

void DiskFileSystem::forget(const std::string& folder) {
  folders_.erase(folder);
}

// Adds the name without listing the folder again, so the other entries keep their short names. A
// folder that is not cached needs nothing, as its next look-up reads the disk; a name already
// present leaves the snapshot as it is.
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

// Expects the exact real name, not a short one. The entries that remain keep their short names.
void DiskFileSystem::note_removed(const std::string& folder,
                                  const std::string& real_name) {
  const auto cached = folders_.find(folder);
  if (cached == folders_.end()) return;
  if (auto names = cached->second->without_entry(real_name)) {
    publish(folder, std::move(names));
  }
}

// Gives the real name on disk, or nullopt when there is none. Asks the cached names first and
// lists the folder if they don't have the component, so a file another program has just made is
// found, at the cost of a listing for a miss.
std::optional<std::string> DiskFileSystem::find_entry(
    const std::string& folder, std::string_view component,
    const std::string& name, MissingLast missing_last) {
  if (component.empty()) return std::nullopt;
  if (component == "." || component == "..") return std::string(component);
  if (const auto cached = folders_.find(folder); cached != folders_.end()) {
    if (const auto* entry = cached->second->find(component)) {
      return entry->names.real_name;
    }
    // For a name about to be created, the cached names are believed and the listing is saved.
    // open_output copes with an entry that appeared since: its creation fails, and it forgets the
    // folder and resolves again.
    if (missing_last == MissingLast::kTakeAsNew) return std::nullopt;
  }
  const auto* entry = read_folder(folder, name).find(component);
  if (entry == nullptr) return std::nullopt;
  return entry->names.real_name;
}

// Follows the folders one by one and leaves the last component to the caller: a missing folder
// fails with ENOENT, a missing last name only leaves real_name empty. The components "", "A", "B"
// start at "\", pass through A and leave B as the last.
DiskFileSystem::Location DiskFileSystem::resolve(const std::string& name,
                                                 MissingLast missing_last) {
  const std::vector<std::string_view> components = split_components(name);
  // An empty first component means the root only when others follow. An empty name alone stays in
  // the starting folder, with no real_name.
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

// The caller must hold mutex_, since the look-up may replace cached names.
std::string DiskFileSystem::locate_unlocked(const std::string& name) {
  const Location location = resolve(name);
  if (!location.real_name) fail_errno(name, ENOENT);
  return join_path(location.folder, *location.real_name);
}

// Uses the cached names if there are any, so changes made by other programs may not show until
// read_names_afresh. The list is a copy, good after the lock is released.
std::vector<ShortNameEntry> DiskFileSystem::short_names(
    const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto cached = folders_.find("");
  const FolderNames& folder =
      cached != folders_.end() ? *cached->second : read_folder("", name);
  return folder.in_short_order();
}

// Only drops the snapshots; each folder is listed again when next needed, and its short names are
// then assigned anew.
void DiskFileSystem::read_names_afresh() {
  std::lock_guard lock(mutex_);
  folders_.clear();
}

}  // namespace dalven::host

// The cached names of a folder, as DiskFileSystem keeps them on Windows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "host/short_names.h"
#include "host/windows/windows_text.h"
#include "text/text.h"

namespace dalven::host {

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

}  // namespace dalven::host

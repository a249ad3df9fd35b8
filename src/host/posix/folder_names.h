// The cached names of a folder, as DiskFileSystem keeps them on POSIX.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "host/short_names.h"
#include "text/text.h"

namespace dalven::host {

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

}  // namespace dalven::host

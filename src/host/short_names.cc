#include "host/short_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {
namespace {

using text::kMostExtensionCharacters;
using text::kMostNamePartCharacters;

constexpr std::size_t kMaxAliasPrefix = 6;
constexpr char kAliasMark = '~';
constexpr std::string_view kEmptyPrefix = "_";
constexpr int kMaxAliasNumber = 9'999'999;  // "~" and 7 digits fill 8 places
constexpr std::string_view kNoFreeShortNameCause = "no free short name is left";

bool is_separator(char c) {
  return text::kPathSeparators.find(c) != std::string_view::npos;
}

constexpr unsigned char kHighestPlainByte = 127;

// Characters that may go into a generated alias: name characters other than
// the blank, the dot, the separators and the bytes above 127, which may be
// pieces of a character of several bytes that an alias would cut in half.
bool is_alias_character(char c) {
  return text::is_name_character(c) && c != ' ' && c != '.' &&
         !is_separator(c) && static_cast<unsigned char>(c) <= kHighestPlainByte;
}

// The first up to `limit` alias characters of `text`, upper-cased.
std::string alias_characters(std::string_view text, std::size_t limit) {
  std::string kept;
  for (char c : text) {
    if (kept.size() == limit) break;
    if (is_alias_character(c)) kept += c;
  }
  return text::upper_case(kept);
}

std::size_t digit_count(int number) {
  std::size_t digits = 1;
  while (number >= 10) {
    number /= 10;
    ++digits;
  }
  return digits;
}

// The parts of a generated alias that do not depend on N.
struct AliasStem {
  std::string prefix;     // up to 6 characters, never empty
  std::string extension;  // with its leading dot, or empty

  bool operator<(const AliasStem& other) const {
    return std::tie(prefix, extension) <
           std::tie(other.prefix, other.extension);
  }
};

AliasStem alias_stem(std::string_view real_name) {
  const std::size_t last_dot = real_name.rfind('.');
  const std::string_view name_part = real_name.substr(0, last_dot);
  std::string prefix = alias_characters(name_part, kMaxAliasPrefix);
  AliasStem stem{prefix.empty() ? std::string(kEmptyPrefix) : std::move(prefix),
                 ""};
  if (last_dot != std::string_view::npos) {
    const std::string extension = alias_characters(
        real_name.substr(last_dot + 1), kMostExtensionCharacters);
    if (!extension.empty()) stem.extension.append(1, '.').append(extension);
  }
  return stem;
}

std::string alias(const AliasStem& stem, int number) {
  const std::size_t prefix_room =
      kMostNamePartCharacters - 1 - digit_count(number);
  return stem.prefix.substr(0, prefix_room) + kAliasMark +
         std::to_string(number) + stem.extension;
}

// Hands out aliases: per stem, the search for a free N resumes where the
// previous one stopped, since the names taken only grow.
class AliasMaker {
 public:
  explicit AliasMaker(std::unordered_set<std::string>& taken) : taken_(taken) {}

  std::string make(std::string_view real_name) {
    const AliasStem stem = alias_stem(real_name);
    int& number = next_number_[stem];
    for (++number; number <= kMaxAliasNumber; ++number) {
      std::string candidate = alias(stem, number);
      if (taken_.insert(candidate).second) return candidate;
    }
    throw Failure(std::string(real_name), std::string(kNoFreeShortNameCause));
  }

 private:
  std::unordered_set<std::string>& taken_;
  std::map<AliasStem, int> next_number_;
};

// The first 8 bytes of `text` as a number that orders as the bytes do
// (missing bytes count as 0, which no name holds).
std::uint64_t leading_bytes(std::string_view text) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < sizeof key; ++i) {
    key <<= 8;
    if (i < text.size()) key |= static_cast<unsigned char>(text[i]);
  }
  return key;
}

// Sorts `names` in byte order, comparing their first 8 bytes as one number
// before the strings themselves, which moves them once instead of at every
// swap. The case twins are found by this one sort, not by a hash set of
// every name, which took longer for a folder of many logs.
void sort_in_byte_order(std::vector<std::string>& names) {
  struct Key {
    std::uint64_t leading;
    std::uint32_t index;
  };
  std::vector<Key> keys(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    keys[i] = {leading_bytes(names[i]), static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&names](const Key& a, const Key& b) {
    if (a.leading != b.leading) return a.leading < b.leading;
    return names[a.index] < names[b.index];
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Key& key : keys) sorted.push_back(std::move(names[key.index]));
  names = std::move(sorted);
}

}  // namespace

bool may_keep_real_name(std::string_view name) {
  // One look-up per byte instead of a search of the refused characters and
  // the separators for each.
  static const std::array<bool, 256> kMayHold = [] {
    std::array<bool, 256> may_hold{};
    for (std::size_t byte = 0; byte < may_hold.size(); ++byte) {
      const char c = static_cast<char>(byte);
      may_hold[byte] = text::is_name_character(c) && !is_separator(c);
    }
    return may_hold;
  }();
  const std::size_t dot = name.find('.');
  const std::string_view part = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (part.empty() || part.size() > kMostNamePartCharacters ||
      extension.size() > kMostExtensionCharacters ||
      extension.find('.') != std::string_view::npos) {
    return false;
  }
  const auto may_hold = [](char c) {
    return kMayHold[static_cast<unsigned char>(c)];
  };
  return std::all_of(part.begin(), part.end(), may_hold) &&
         std::all_of(extension.begin(), extension.end(), may_hold) &&
         part.front() != ' ' && part.back() != ' ';
}

std::vector<ShortNameEntry> assign_short_names(
    std::vector<std::string> real_names) {
  sort_in_byte_order(real_names);
  std::vector<ShortNameEntry> entries;
  entries.reserve(real_names.size());
  std::vector<std::uint32_t> keeping;  // those that may keep their names
  for (std::string& real_name : real_names) {
    std::string short_name;
    if (may_keep_real_name(real_name)) {
      short_name = text::upper_case(real_name);
      keeping.push_back(static_cast<std::uint32_t>(entries.size()));
    }
    entries.push_back({std::move(real_name), std::move(short_name)});
  }
  // Of a set of case twins, the first in byte order keeps the name.
  const auto by_short_name = [&entries](std::uint32_t a, std::uint32_t b) {
    return std::tie(entries[a].short_name, a) <
           std::tie(entries[b].short_name, b);
  };
  // Mostly sorted already: most real names are upper case.
  if (!std::is_sorted(keeping.begin(), keeping.end(), by_short_name)) {
    std::sort(keeping.begin(), keeping.end(), by_short_name);
  }
  bool aliases_needed = keeping.size() < entries.size();
  const std::string* kept = nullptr;
  for (const std::uint32_t i : keeping) {
    std::string& short_name = entries[i].short_name;
    if (kept != nullptr && short_name == *kept) {
      short_name.clear();
      aliases_needed = true;
    } else {
      kept = &short_name;
    }
  }
  if (!aliases_needed) return entries;
  std::unordered_set<std::string> taken;
  for (const ShortNameEntry& entry : entries) {
    if (!entry.short_name.empty()) taken.insert(entry.short_name);
  }
  AliasMaker aliases(taken);
  for (ShortNameEntry& entry : entries) {
    if (entry.short_name.empty()) {
      entry.short_name = aliases.make(entry.real_name);
    }
  }
  return entries;
}

std::string short_name_beside(
    std::string_view real_name,
    const std::function<bool(std::string_view)>& is_taken) {
  if (may_keep_real_name(real_name)) {
    std::string upper = text::upper_case(real_name);
    if (!is_taken(upper)) return upper;
  }
  const AliasStem stem = alias_stem(real_name);
  for (int number = 1; number <= kMaxAliasNumber; ++number) {
    std::string candidate = alias(stem, number);
    if (!is_taken(candidate)) return candidate;
  }
  throw Failure(std::string(real_name), std::string(kNoFreeShortNameCause));
}

}  // namespace dalven::host

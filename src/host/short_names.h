// Short names: the 8.3 names under which the program sees the entries of a
// folder. An entry whose real name fits the rules is seen under its
// upper-cased name; every other entry, and every later one of a set of
// names that differ only in case, gets a generated alias PREFIX~N.EXT.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dalven::host {

// True when an entry of the real name `name` may be seen under that name,
// upper-cased: it is a short name (text::is_short_name) of one path
// component, with no separator, whose name part neither starts nor ends
// with a blank (a blank inside is allowed). Other entries get an alias.
bool may_keep_real_name(std::string_view name);

struct ShortNameEntry {
  std::string real_name;
  std::string short_name;  // upper case; unique within the folder
};

// The short name of each of `real_names`, the entries of one folder, in
// byte order of the real names. Taken names are kept first, in byte order
// (the first of a set of case twins keeps its name); the remaining entries
// then get aliases in byte order, each with the smallest free N. The prefix
// shrinks when N needs more digits, so that an alias never exceeds 8
// characters before its dot.
std::vector<ShortNameEntry> assign_short_names(
    std::vector<std::string> real_names);

// The short name of an entry `real_name` added to a folder whose entries
// already hold the short names (upper case) for which `is_taken` is true:
// its own upper-cased name when it may keep it and that is free, else the
// alias of its stem with the smallest free N. The short names already
// given stay as they are.
std::string short_name_beside(
    std::string_view real_name,
    const std::function<bool(std::string_view)>& is_taken);

// The entries of the folder `folder` (without "." and "..") with their short
// names, as assign_short_names gives them. Throws Failure(folder, cause)
// when the folder cannot be read.
std::vector<ShortNameEntry> read_short_names(const std::string& folder);

// Likewise for the folder `folder` seen from the open folder `base` (a
// relative `folder` starts there; "" is `base` itself).
std::vector<ShortNameEntry> read_short_names_at(int base,
                                                const std::string& folder);

}  // namespace dalven::host

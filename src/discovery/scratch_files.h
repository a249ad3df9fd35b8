// The scratch files of a run and the command that makes the listing.
#pragma once

#include <string_view>

namespace dalven::discovery {

inline constexpr std::string_view kListingName = "filelist.txt";
inline constexpr std::string_view kServerListName = "ServList.txt";
inline constexpr std::string_view kListingCommand = "dir *.obt > filelist.txt";

}  // namespace dalven::discovery

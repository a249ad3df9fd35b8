// The fixed file numbers and scratch file names of a run.
#pragma once

#include <string_view>

namespace dalven::discovery {

inline constexpr int kLogFile = 1;       // the log being read
inline constexpr int kOutputFile = 2;    // ServList.txt, then OBITS.CSV
inline constexpr int kListingFile = 3;   // filelist.txt

inline constexpr std::string_view kListingName = "filelist.txt";
inline constexpr std::string_view kServerListName = "ServList.txt";
inline constexpr std::string_view kListingCommand = "dir *.obt > filelist.txt";

}  // namespace dalven::discovery

// The fixed file numbers of a run: each stage opens its files under these,
// and every layer names a file by its number.
#pragma once

namespace dalven::text {

inline constexpr int kLogFile = 1;      // the log being read
inline constexpr int kOutputFile = 2;   // ServList.txt, then OBITS.CSV
inline constexpr int kListingFile = 3;  // filelist.txt

}  // namespace dalven::text

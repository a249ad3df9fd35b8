// The layout of a DOS directory listing, as the built-in "dir" writes it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dalven::host {

// One file of a listing: its short name, its size and when it last changed.
struct ListedFile {
  std::string short_name;
  std::uintmax_t size;
  std::time_t modified;
};

// The listing of `files` (in the order given) in the folder `folder_name`
// (as DOS names it: drive, backslashes, upper case), on a volume with
// `free_bytes` free. Lines end with CR LF: heading lines and summary lines
// begin with a blank or are empty; each file has one line
// "NAME     EXT      SIZE MM-DD-YY HH:MMa".
std::string listing_text(std::string_view folder_name,
                         const std::vector<ListedFile>& files,
                         std::uintmax_t free_bytes);

}  // namespace dalven::host

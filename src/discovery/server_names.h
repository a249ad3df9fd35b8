// Server names: every log names, in its header item, the server that wrote
// it.
#pragma once

#include <string>
#include <string_view>

#include "discovery/log_table.h"
#include "text/files.h"

namespace dalven::discovery {

inline constexpr std::string_view kHeaderMarker = "Log file";
inline constexpr std::string_view kTreeMarker = " in tree";

// The server name cut from a header item: the text from position 22 up to
// the blank before " in tree", less one leading dot. Throws Failure naming
// `log_name` and `line` when " in tree" is missing or starts before position
// 23.
std::string server_name_of(std::string_view header_item,
                           std::string_view log_name, std::uint64_t line);

// Reads `log` up to its header item and gives the server name there,
// testing `files` for the interrupt before each read when given. Throws
// Failure when the log has no header item.
std::string find_server_name(text::TextReader& log, std::string_view log_name,
                             const text::Files* files);

// Reads the log open as the log file up to its header item, writes the line
// "server,log" to ServList.txt and records the pair in `table`. Throws
// Failure when the log has no header item.
void read_server_name(text::Files& files, std::string_view log_name,
                      LogTable& table);

}  // namespace dalven::discovery

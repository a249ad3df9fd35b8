// Finding the logs: the command interpreter lists the folder's .OBT files
// into filelist.txt; every entry line of that listing names one log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/log_table.h"
#include "text/command_interpreter.h"
#include "text/files.h"

namespace dalven::discovery {

// Why a log name that holds a folder separator is not opened.
inline constexpr std::string_view kNotInThisFolderCause =
    "not a file of this folder";

// Runs the listing command and opens filelist.txt as the listing file.
void list_logs(text::CommandInterpreter& interpreter, text::Files& files);

// The log name of a listing line: its first eight characters without
// trailing blanks, joined with ".obt"; nothing for a line that is empty,
// made of blanks only, or begins with a blank.
std::optional<std::string> log_name_of(std::string_view listing_line);

// How discovery ended: every listed log was opened and recorded, or the
// first one that could not be opened, and why.
struct DiscoveryOutcome {
  bool all_opened = true;
  std::string problem_log;
  std::string cause;
};

// Reads the listing to its end; opens each listed log as the log file, reads
// its server name, records it in `table` and in ServList.txt (open as the
// output file), and closes the log. Stops at the first log that cannot be
// opened; a log name that holds '/' or '\' names no file of this folder,
// so it is one of those.
DiscoveryOutcome discover_logs(text::Files& files, LogTable& table);

}  // namespace dalven::discovery

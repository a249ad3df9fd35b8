// Finding the logs: the command interpreter lists the folder's .OBT files
// into filelist.txt; every entry line of that listing names one log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/log_table.h"
#include "text/command_interpreter.h"
#include "text/files.h"
#include "text/worker_threads.h"

namespace dalven::discovery {

// Why a log name that holds a folder separator is not opened.
inline constexpr std::string_view kNotInThisFolderCause =
    "not a file of this folder";
// Before the cause of a listed log that could not be opened.
inline constexpr std::string_view kCannotBeOpened = "cannot be opened: ";

// The extension of every log name, as the console shows it.
inline constexpr std::string_view kLogExtension = ".obt";

// True when `name` ends with the logs' extension in any case, as the names
// that the file system gives the logs in its failures do.
bool names_a_log(std::string_view name);

// Such a name as the console shows a log name: its extension spelt as the
// log names spell it.
std::string as_log_name(std::string_view name);

// Runs the listing command and opens filelist.txt as the listing file: the
// file the interpreter reads back, or else the one of that name.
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

using text::ThreadStarter;

// Worker threads that read the logs' headers ahead of their turn; with none
// (or when they cannot start) every header is read at its turn.
struct HeaderReaders {
  unsigned workers = 0;
  ThreadStarter start_thread;  // std::thread when empty
};

// Reads the listing to its end; opens each listed log as the log file, reads
// its server name, records it in `table` and in ServList.txt (open as the
// output file), and closes the log. Stops at the first log that cannot be
// opened; a log name that holds '/' or '\' names no file of this folder,
// so it is one of those. A log that cannot be opened for want of
// descriptors or memory (OutOfResources) is no fault of its name: that
// throws Failure naming the log and the cause. With `readers`, workers open
// and read the logs ahead of their turn, through descriptors of their own;
// each log is still recorded at its turn, in listing order, and a log that
// a worker could not open or read fails at its turn as it would have there.
// A log that is no regular file is opened at its turn.
DiscoveryOutcome discover_logs(text::Files& files, LogTable& table,
                               const HeaderReaders& readers = {});

}  // namespace dalven::discovery

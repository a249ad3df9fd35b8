// The run sequence: the test of the command line, the help text or the
// banner, the stages in their fixed order with their console messages, the
// closing advice and the clean-up of the scratch files. The top of the run
// reports every failure, closes every file and picks the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/console.h"
#include "host/terminal.h"
#include "report/log_chunks.h"
#include "text/command_interpreter.h"
#include "text/failure.h"
#include "text/file_system.h"

namespace dalven::driver {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
// The command line is not one the program knows.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBySignalBase = 128;

struct RunOutcome {
  int exit_status = kExitSuccess;
  // The signal that stopped the run, or 0; the program then ends by it.
  int signal_number = 0;
};

// What a run works with; the program passes the real ones, tests fakes.
struct RunServices {
  Console& console;
  ConsoleOutput& errors;  // standard error
  text::FileSystem& file_system;
  text::CommandInterpreter& interpreter;
  host::Terminal& terminal;
  const InterruptFlag* interrupt = nullptr;
  // How big logs are reported in chunks; none: every log in one pass.
  const report::ChunkPlan* chunks = nullptr;
};

// The command tail: the program's arguments joined with single blanks.
std::string command_tail(const std::vector<std::string_view>& arguments);

// The argument of a command tail: leading blanks removed, cut at a carriage
// return or a byte 0, the letters a to z upper-cased. Trailing blanks stay.
std::string argument_of(std::string_view command_tail);

// The number in decimal, its digits grouped by thousands with commas:
// 1,048,576.
std::string with_thousands_commas(std::uint64_t number);

RunOutcome run(std::string_view command_tail, RunServices& services);

}  // namespace dalven::driver

// The console: every message of the program goes through one Console, which
// keeps the cursor column of an 80-column screen and applies the screen's
// rules (fitting, wrapping, print zones, CR LF line ends). It decides once,
// when made, whether its output is a terminal. The console shows progress;
// the run's product is its files, so an output that fails stops the console
// and not the run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/terminal.h"
#include "text/failure.h"

namespace dalven::driver {

// Where console bytes go: standard output in the program, a string in tests.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  // Writes all bytes or throws Failure.
  virtual void write(std::string_view bytes) = 0;
};

class Console {
 public:
  static constexpr int kWidth = 80;
  static constexpr int kZoneWidth = 14;
  static constexpr std::size_t kMostGathered = 64 * 1024;

  // `clear_sequence`: the bytes that clear a terminal screen and home the
  // cursor; written only when `is_terminal`. A terminal that has none keeps
  // its screen.
  Console(ConsoleOutput& output, bool is_terminal,
          std::string clear_sequence = std::string(host::kClearScreen));
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool is_terminal() const { return is_terminal_; }
  int column() const { return column_; }

  void clear_screen();
  // The text and a line end; an empty text gives a blank line.
  void line(std::string_view text);
  // The first text, a print-zone separator, the second text, a line end.
  void pair(std::string_view first, std::string_view second);
  // Likewise for a line of a long run of them (one per log): on an output
  // that is not a terminal it waits in the console, up to kMostGathered
  // bytes, until the next call that writes or flush, so that a redirected
  // run makes one write for many lines. A terminal gets it at once.
  void gathered_pair(std::string_view first, std::string_view second);
  // The text at the cursor, without a line end.
  void text(std::string_view text);
  void line_end();
  // The text and a line feed alone, whatever the output: the one line that
  // answers --version, as other Unix tools write it.
  void line_ending_in_line_feed(std::string_view text);
  // A line end, unless the cursor is already at the start of a line.
  void fresh_line();
  // Sends what is gathered to the output. When the output fails, the
  // console stops: it writes nothing more, and every call goes on as if it
  // had.
  void flush();
  // Why the output failed, for the end of the run to tell; nothing while it
  // has not, and nothing when it is a pipe whose reader has gone (a pager
  // quit, `head` done), which is the reader's choice and no fault.
  const std::optional<Failure>& output_failure() const {
    return output_failure_;
  }

 private:
  void put(std::string_view text);
  void put_pair(std::string_view first, std::string_view second);
  void zone_separator();

  ConsoleOutput& output_;
  bool is_terminal_;
  std::string clear_sequence_;
  std::string pending_;
  int column_ = 0;
  bool stopped_ = false;
  std::optional<Failure> output_failure_;
};

}  // namespace dalven::driver

// The terminal on standard input and standard output, as the run needs it:
// whether each is a terminal, discarding keys typed ahead, and waiting for
// one key press without echo.
#pragma once

#include <string_view>

namespace dalven::host {

// The ANSI control that clears the screen and puts the cursor in its
// top-left corner.
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// What clears the screen of a terminal of the type `term` (the value of
// TERM, or null when it is not set): nothing for a dumb terminal, which
// takes no such control and would show its bytes.
std::string_view clear_screen_control(const char* term);

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Standard input is a terminal whose keys this process may take: it is
  // not a background job of that terminal.
  virtual bool input_is_terminal() const = 0;
  virtual bool output_is_terminal() const = 0;
  // Throws away keys typed but not yet read.
  virtual void discard_typeahead() = 0;
  // Waits for one key press, not echoed; the terminal's mode is restored
  // afterwards, and the rest of a key that sends several bytes is dropped.
  // Returns 0, or SIGQUIT when that signal ended the wait: the program is
  // then to end by it.
  virtual int wait_for_key() = 0;
};

// The terminal of this process: file descriptors 0 and 1.
class ProcessTerminal : public Terminal {
 public:
  ProcessTerminal();
  bool input_is_terminal() const override;
  bool output_is_terminal() const override { return output_is_terminal_; }
  void discard_typeahead() override;
  int wait_for_key() override;

 private:
  bool input_is_terminal_;
  bool output_is_terminal_;
};

}  // namespace dalven::host

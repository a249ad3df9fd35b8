// The console on standard input and standard output, as the run needs it.
#include "host/terminal.h"

#include <windows.h>

#include <cstring>

#include "host/windows/console_screen.h"
#include "host/windows/stop_event.h"

namespace dalven::host {
namespace {

constexpr const char* kDumbTerminal = "dumb";

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, &mode) != 0;
}

// The console input's mode for its lifetime: without line input, echo or
// processed input, so that every key (Ctrl+C too) is a key like any other.
class SingleKeyMode {
 public:
  explicit SingleKeyMode(HANDLE input) : input_(input) {
    if (!::GetConsoleMode(input_, &saved_)) return;
    const DWORD raw =
        saved_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                     ENABLE_PROCESSED_INPUT);
    active_ = ::SetConsoleMode(input_, raw) != 0;
  }
  ~SingleKeyMode() {
    if (active_) ::SetConsoleMode(input_, saved_);
  }
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};

// True when one of the console's waiting input records is a key pressed;
// the others (releases, the mouse, resizing) are taken away.
bool key_pressed_in(HANDLE input) {
  INPUT_RECORD records[16];
  DWORD count = 0;
  if (!::ReadConsoleInputW(input, records, 16, &count)) return true;
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType == KEY_EVENT &&
        records[i].Event.KeyEvent.bKeyDown) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A console that takes VT sequences is cleared by them. One that cannot be
// set to take them gets the same control, which its writes carry out
// through the console API instead (clear_console_without_vt).
std::string_view clear_screen_control(const char* term) {
  if (term != nullptr && std::strcmp(term, kDumbTerminal) == 0) return {};
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode) &&
      (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return kClearScreen;
}

bool clear_console_without_vt(HANDLE output) {
  DWORD mode = 0;
  if (!::GetConsoleMode(output, &mode) ||
      (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    return false;
  }
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!::GetConsoleScreenBufferInfo(output, &screen)) return false;
  const DWORD cells =
      static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  const COORD origin{0, 0};
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(output, L' ', cells, origin, &written);
  ::FillConsoleOutputAttribute(output, screen.wAttributes, cells, origin,
                               &written);
  ::SetConsoleCursorPosition(output, origin);
  return true;
}

ProcessTerminal::ProcessTerminal()
    : input_is_terminal_(is_console(::GetStdHandle(STD_INPUT_HANDLE))),
      output_is_terminal_(is_console(::GetStdHandle(STD_OUTPUT_HANDLE))) {}

bool ProcessTerminal::input_is_terminal() const { return input_is_terminal_; }

void ProcessTerminal::discard_typeahead() {
  if (input_is_terminal()) {
    ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
  }
}

// A stop that arrives meanwhile ends the wait like a key press.
int ProcessTerminal::wait_for_key() {
  if (!input_is_terminal()) return 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const SingleKeyMode mode(input);
  ::FlushConsoleInputBuffer(input);
  const HANDLE stop = stop_event();
  if (stop != nullptr) ::ResetEvent(stop);
  const HANDLE waits[] = {input, stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  for (;;) {
    const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) break;  // a stop, or the wait failed
    if (key_pressed_in(input)) break;
  }
  // The rest of a key that sends several records stays out of the next read.
  ::FlushConsoleInputBuffer(input);
  return 0;
}

}  // namespace dalven::host

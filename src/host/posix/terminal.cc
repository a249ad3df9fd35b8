#include "host/terminal.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "host/interrupt.h"

namespace dalven::host {

namespace {

// Puts the terminal into single-key mode without echo for its lifetime. The
// signal keys are off too, so that Ctrl+C, Ctrl+\ and Ctrl+Z are keys like
// any other: none of them may kill or stop the program while the terminal
// is in this mode.
class SingleKeyMode {
 public:
  explicit SingleKeyMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~SingleKeyMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Waits in single-key mode until a key is pressed or one of `signals`
// arrives; the mode is restored on return. Returns SIGQUIT or SIGTSTP when
// that ended the wait, else 0; a key pressed counts over SIGTSTP.
int wait_in_single_key_mode(KeyWaitSignals& signals) {
  SingleKeyMode mode(STDIN_FILENO);
  tcflush(STDIN_FILENO, TCIFLUSH);
  pollfd key_pressed{STDIN_FILENO, POLLIN, 0};
  const bool pressed = ppoll(&key_pressed, 1, nullptr, signals.waiting()) == 1;
  if (pressed) {
    // Which key it was does not matter, only that one was pressed.
    char key;
    [[maybe_unused]] const ssize_t got = read(STDIN_FILENO, &key, 1);
  }
  // An arrow or function key sends several bytes at once; the rest of them
  // would otherwise reach whatever reads the terminal next.
  tcflush(STDIN_FILENO, TCIFLUSH);
  const int noted = signals.take_noted();
  return pressed && noted != SIGQUIT ? 0 : noted;
}

constexpr const char* kDumbTerminal = "dumb";

}  // namespace

std::string_view clear_screen_control(const char* term) {
  if (term != nullptr && std::strcmp(term, kDumbTerminal) == 0) return {};
  return kClearScreen;
}

ProcessTerminal::ProcessTerminal()
    : input_is_terminal_(isatty(STDIN_FILENO) == 1),
      output_is_terminal_(isatty(STDOUT_FILENO) == 1) {}

// A background job must leave the keys and the mode of its terminal to the
// foreground: touching them would stop the job (SIGTTOU) rather than let it
// end. Asked each time, since a job can be moved while it runs. A terminal
// that is not this process's controlling one has no foreground to respect.
bool ProcessTerminal::input_is_terminal() const {
  if (!input_is_terminal_) return false;
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

void ProcessTerminal::discard_typeahead() {
  if (input_is_terminal()) tcflush(STDIN_FILENO, TCIFLUSH);
}

// A stop signal (SIGINT, SIGTERM, SIGHUP) that arrives meanwhile ends the
// wait like a key press, and SIGQUIT ends it for the program to end by it;
// the mode is restored before the program ends. At SIGTSTP the mode is
// restored while the program is stopped, and set again when it goes on.
int ProcessTerminal::wait_for_key() {
  if (!input_is_terminal()) return 0;
  KeyWaitSignals signals;
  for (;;) {
    const int noted = wait_in_single_key_mode(signals);
    if (noted != SIGTSTP) return noted;
    signals.stop_until_continued();
  }
}

}  // namespace dalven::host

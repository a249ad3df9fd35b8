// The interrupt key and the signals that stop a run. The handler only sets a
// flag; the run tests it before each step and unwinds. Afterwards the
// program ends by the same signal, as a Unix program stopped by it does.
#pragma once

#include <signal.h>

#include "text/failure.h"

namespace dalven::host {

// Installs the handler for SIGINT (the interrupt key), SIGTERM and SIGHUP,
// leaving alone any of them that was ignored when the program started.
// Returns the flag: 0, or the number of the first signal that arrived.
const InterruptFlag* install_interrupt_handlers();

// The signal masks below are POSIX's; on Windows the stop events wake the
// waits instead.
#ifndef _WIN32
// Blocks the stop signals (SIGINT, SIGTERM, SIGHUP) in the calling thread
// for its lifetime. A wait made under waiting(), the mask in which they are
// open (ppoll, pselect), is then ended by one that arrives at any moment
// from the start of the block on, even before the wait begins.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  ~StopSignalsBlocked();

  const sigset_t* waiting() const { return &waiting_; }

 private:
  sigset_t before_;
  sigset_t waiting_;
};

// The signals that the wait for a key answers, for its lifetime in the
// calling thread: the stop signals end the wait, SIGQUIT ends it and then
// the program, SIGTSTP suspends it while the program is stopped. All of them
// are blocked, and SIGQUIT and SIGTSTP are noted by a handler of their own
// (unless they were ignored), so that a wait under waiting() is ended by
// any of them and the terminal's mode can be restored first.
class KeyWaitSignals {
 public:
  KeyWaitSignals();
  KeyWaitSignals(const KeyWaitSignals&) = delete;
  KeyWaitSignals& operator=(const KeyWaitSignals&) = delete;
  ~KeyWaitSignals();

  const sigset_t* waiting() const { return &waiting_; }
  // SIGQUIT when it arrived since the last call, else SIGTSTP when that
  // did, else 0.
  int take_noted();
  // Stops the program as SIGTSTP does, until SIGCONT. The system does not
  // stop a process group that no shell controls (an orphaned one); then
  // this returns at once.
  void stop_until_continued();

 private:
  sigset_t before_;
  sigset_t waiting_;
  struct sigaction quit_before_ {};
  struct sigaction suspend_before_ {};
};

#endif  // _WIN32

// Resets the signal to its default action and raises it, so the caller sees
// the process end by that signal. No core file is written for one whose
// action would write it (SIGQUIT): the program ends by it on purpose, in
// the folder of the logs.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace dalven::host

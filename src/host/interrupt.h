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

// Resets the signal to its default action and raises it, so the caller sees
// the process end by that signal.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace dalven::host

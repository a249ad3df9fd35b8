// The interrupt key and the signals that stop a run. The handler only sets a
// flag; the run tests it before each step and unwinds. Afterwards the
// program ends by the same signal, as a Unix program stopped by it does.
#pragma once

#include "text/failure.h"

namespace dalven::host {

// Installs the handler for SIGINT (the interrupt key), SIGTERM and SIGHUP,
// leaving alone any of them that was ignored when the program started.
// Returns the flag: 0, or the number of the first signal that arrived.
const InterruptFlag* install_interrupt_handlers();

// Resets the signal to its default action and raises it, so the caller sees
// the process end by that signal.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace dalven::host

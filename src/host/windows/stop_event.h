// The event that the console's control handler sets when a stop arrives,
// so that a wait of the run (a key, the command interpreter) ends at once.
#pragma once

#include <windows.h>

namespace dalven::host {

// A manual-reset event, set from the first stop on; null before
// install_interrupt_handlers().
HANDLE stop_event();

}  // namespace dalven::host

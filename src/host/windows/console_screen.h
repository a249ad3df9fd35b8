// The screen of a console that takes no VT sequences.
#pragma once

#include <windows.h>

namespace dalven::host {

// Clears the screen of the console `output` through the console API and
// puts the cursor in its top-left corner, when it is a console that does
// not take VT sequences; false (nothing done) otherwise, so that the
// sequence itself is written.
bool clear_console_without_vt(HANDLE output);

}  // namespace dalven::host

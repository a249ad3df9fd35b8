/*
 * Hands out the C library's own environment array, not a copy.
 */
#include "host/environment.h"

extern char** environ;

namespace dalven::host {

const char* const* process_environment() { return environ; }

}  // namespace dalven::host

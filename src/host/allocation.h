// How the C library allocates the program's big buffers.
#pragma once

namespace dalven::host {

// Has every allocation of 1 MiB or more mapped on its own, at a threshold
// that stays fixed (glibc would raise it after each such block is freed, up
// to 32 MiB). A big item then grows by remapping its pages rather than by
// copying them, so it is held once: for a log whose longest item is N
// bytes, memory stays near N.
void map_big_allocations();

}  // namespace dalven::host

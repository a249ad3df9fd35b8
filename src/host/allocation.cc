/*
 * Sets glibc's mmap threshold for the whole process; with other C libraries the call does nothing.
 */
#include "host/allocation.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dalven::host {

namespace {
constexpr int kMappedFrom = 1024 * 1024;
}  // namespace

void map_big_allocations() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
}

}  // namespace dalven::host

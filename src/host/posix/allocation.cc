#include "host/allocation.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dalven::host {

void map_big_allocations() {
#if defined(__GLIBC__)
  constexpr int kMappedFrom = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
}

}  // namespace dalven::host

#include "platform/allocator.h"

#include <cstdlib>  // the C library's own headers say whether it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk {

void tuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace zelk

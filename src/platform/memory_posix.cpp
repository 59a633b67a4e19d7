// SPDX-License-Identifier: MIT
// The allocator settings of the C library where it has them (glibc); elsewhere nothing to do.
#include "platform/memory.h"

#include <cstdlib> // defines __GLIBC__ where it applies
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void returnLargeBlocksAtOnce() {
#if defined(__GLIBC__)
    // A fixed threshold: glibc otherwise raises it after every large free, up to 32 MB.
    static const bool done = mallopt(M_MMAP_THRESHOLD, 1 << 20) != 0;
    (void)done;
#endif
}

} // namespace platform

#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brackle::platform {

void tuneAllocatorForShortRun() {
#if defined(__GLIBC__)
    // Blocks up to 32 MB (the most glibc allows) from the heap rather than from fresh mappings,
    // nothing trimmed below 512 MB, and the heap grown 16 MB at a time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
#endif
}

}  // namespace brackle::platform

#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems

#include <cstdint>
#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brackle::platform {

// glibc's allocator takes these settings; others (macOS, musl) have no such knobs and keep
// their defaults.
void tuneAllocatorForShortRun() {
#if defined(__GLIBC__)
    // Blocks up to 32 MB (the most glibc allows) from the heap rather than from fresh mappings,
    // nothing trimmed below 512 MB, and the heap grown 16 MB at a time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
#endif
}

// Large pages on request are Linux's (transparent huge pages); macOS has no such advice.
void adviseLargeBuffer(const void* data, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLarge = 2u << 20;
    auto start = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace brackle::platform

#include "platform/memory.h"

namespace brackle::platform {

// The Windows heap keeps freed blocks for reuse on its own.
void tuneAllocatorForShortRun() {}

}  // namespace brackle::platform

namespace brackle::platform {

void adviseLargeBuffer(const void*, std::size_t) noexcept {}

}  // namespace brackle::platform

#pragma once
#include <cstddef>

namespace brackle::platform {

// Tells the allocator that the process is short-lived: large blocks come from the heap and freed
// memory is kept for reuse instead of being handed back to the system at once. A tool command
// holds a catalogue of megabytes in a few successive forms; reusing those pages saves a fault on
// each of them. Call it first thing in main; it does nothing where the allocator has no such knobs.
void tuneAllocatorForShortRun();

// Asks for large pages behind a buffer of megabytes that is about to be filled: where the system
// allows it, one fault then brings in 2 MB instead of 4 KB. Harmless where it does not.
void adviseLargeBuffer(const void* data, std::size_t size) noexcept;

}  // namespace brackle::platform

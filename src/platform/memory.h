#pragma once

namespace brackle::platform {

// Tells the allocator that the process is short-lived: large blocks come from the heap and freed
// memory is kept for reuse instead of being handed back to the system at once. A tool command
// holds a catalogue of megabytes in a few successive forms; reusing those pages saves a fault on
// each of them. Call it first thing in main; it does nothing where the allocator has no such knobs.
void tuneAllocatorForShortRun();

}  // namespace brackle::platform

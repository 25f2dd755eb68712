// The C library's allocator, tuned for the program's large buffers.
#pragma once

#include <cstddef>

namespace zelk {

// Blocks at least this large are mapped on their own and go back to the system when freed.
inline constexpr size_t kLargeBlock = 16 << 20;

// Keeps the C library's allocator from handing every large buffer (a 4 MiB chunk, its
// base64 text, the message around it) back to the system and faulting fresh pages in for
// the next one: blocks below kLargeBlock come from the heap, and up to 32 MiB of freed heap
// stay with the process. One arena serves every thread: the program's threads mostly wait,
// and an arena of a thread's own gives a freed piece's whole heap back to the system, costs
// its own pages at rest, and makes the next piece fault its pages in again. Without this a
// chunked download runs at a third of the speed. Call once at start, before other threads
// run. Does nothing outside glibc.
void tuneAllocator();

// Hands the freed memory the heap keeps, wherever it lies in the heap, back to the system:
// for after work larger than the usual pieces (a message of kLargeBlock or more), whose many
// small blocks would otherwise stay resident. The next allocations fault their pages in
// again, so not for every piece of a transfer. On a Mac it asks the malloc zones to give
// back what they can. Safe from any thread.
void releaseFreeMemory();

}  // namespace zelk

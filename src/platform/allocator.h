// The C library's allocator, tuned for the program's large buffers.
#pragma once

namespace zelk {

// Keeps the C library's allocator from handing every large buffer (a 4 MiB chunk, its
// base64 text, the message around it) back to the system and faulting fresh pages in for
// the next one: blocks up to 16 MiB come from the heap, and up to 32 MiB of freed heap stay
// with the process. Without it a chunked download runs at a third of the speed. Every thread
// allocates from that one heap: glibc would give each new request task an arena of its own
// (up to eight per core), each keeping its freed memory under the same 32 MiB rule, so the
// footprint would creep up with every generation of tasks. Call once at start, before other
// threads run. Does nothing outside glibc.
void tuneAllocator();

}  // namespace zelk

// The C library's allocator, tuned for the program's large buffers.
#pragma once

namespace zelk {

// Keeps the C library's allocator from handing every large buffer (a 4 MiB chunk, its
// base64 text, the message around it) back to the system and faulting fresh pages in for
// the next one: blocks up to 16 MiB come from the heap, and up to 32 MiB of freed heap stay
// with the process. One arena serves every thread: the program's threads mostly wait, and
// an arena of a thread's own gives a freed piece's whole heap back to the system, costs its
// own pages at rest, and makes the next piece fault its pages in again. Without this a
// chunked download runs at a third of the speed. Call once at start, before other threads
// run. Does nothing outside glibc.
void tuneAllocator();

}  // namespace zelk

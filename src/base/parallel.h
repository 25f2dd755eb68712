// Fork-join for CPU-bound work: the threads of one call start with it and are joined before
// it returns, so nothing waits idle between calls.
#pragma once

#include <functional>

namespace zelk {

// The machine's cores as the system counts them (hardware threads); at least 1.
int CoreCount();

// Calls fn(i) once for every i in [0, count), on at most `threads` threads (the caller's
// among them, and never more than the cores), each taking the next index as it finishes
// one. Returns when every call has returned. fn must allow calls for different indices at
// the same time.
void ParallelFor(int count, int threads, const std::function<void(int)>& fn);

}  // namespace zelk

// What /proc tells of another process (Linux): its threads and its resident memory now and at
// its peak, and which threads it has.
#pragma once

#include <sys/types.h>

#include <set>

namespace zelk::testing {

struct ProcStatus {
  long threads = -1;
  long rssKB = -1;   // VmRSS
  long hwmKB = -1;   // VmHWM, the peak of VmRSS
  long anonKB = -1;  // RssAnon, the part of VmRSS that is the process's own memory
};

// From /proc/<pid>/status; every field is -1 when the file cannot be read.
ProcStatus procStatus(pid_t pid);

// The ids of its threads alive now; none when it is gone.
std::set<pid_t> threadIds(pid_t pid);
// How many of its threads alive now are not among `before`: those it started since. Unlike a
// difference of totals, threads of `before` that have ended since do not hide new ones.
long threadsStartedSince(pid_t pid, const std::set<pid_t>& before);

// Whether the programs of this build allocate through a sanitizer, whose allocator keeps
// freed memory in quarantine and adds its shadow: their resident figures then say nothing of
// the program's own, and tests of memory bounds skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

}  // namespace zelk::testing

// What /proc/<pid>/status tells of another process (Linux): its threads and its resident
// memory now and at its peak. Every field is -1 when the file cannot be read.
#pragma once

#include <sys/types.h>

namespace zelk::testing {

struct ProcStatus {
  long threads = -1;
  long rssKB = -1;   // VmRSS
  long hwmKB = -1;   // VmHWM, the peak of VmRSS
  long anonKB = -1;  // RssAnon, the part of VmRSS that is the process's own memory
};

ProcStatus procStatus(pid_t pid);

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

// What /proc/<pid>/status tells of another process (Linux): its threads and its resident
// memory now and at its peak. Every field is -1 when the file cannot be read.
#pragma once

#include <sys/types.h>

namespace zelk::testing {

struct ProcStatus {
  long threads = -1;
  long rssKB = -1;  // VmRSS
  long hwmKB = -1;  // VmHWM, the peak of VmRSS
};

ProcStatus procStatus(pid_t pid);

}  // namespace zelk::testing

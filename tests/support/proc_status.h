// The memory of a running process as Linux reports it in /proc/<pid>/status.
#pragma once

#include <sys/types.h>

#include <optional>

namespace zelk::testing {

struct ProcMemory {
  long peakKB = -1;      // VmHWM: the most it has been resident
  long residentKB = -1;  // VmRSS: resident now
};

// None where the process or /proc is missing.
std::optional<ProcMemory> procMemory(pid_t pid);

}  // namespace zelk::testing

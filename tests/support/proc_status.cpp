#include "proc_status.h"

#include <fstream>
#include <sstream>
#include <string>

namespace zelk::testing {

std::optional<ProcMemory> procMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ProcMemory m;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    long kb = -1;
    in >> key >> kb;
    if (key == "VmHWM:") m.peakKB = kb;
    if (key == "VmRSS:") m.residentKB = kb;
  }
  if (m.peakKB < 0 || m.residentKB < 0) return std::nullopt;
  return m;
}

}  // namespace zelk::testing

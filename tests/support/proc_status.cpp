#include "proc_status.h"

#include <fstream>
#include <sstream>
#include <string>

namespace zelk::testing {

ProcStatus procStatus(pid_t pid) {
  ProcStatus s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = -1;
    fields >> key >> value;
    if (key == "Threads:") s.threads = value;
    if (key == "VmRSS:") s.rssKB = value;
    if (key == "VmHWM:") s.hwmKB = value;
    if (key == "RssAnon:") s.anonKB = value;
  }
  return s;
}

}  // namespace zelk::testing

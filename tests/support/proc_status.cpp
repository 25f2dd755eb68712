#include "proc_status.h"

#include <dirent.h>

#include <cstdlib>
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

std::set<pid_t> threadIds(pid_t pid) {
  std::set<pid_t> ids;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (dir == nullptr) return ids;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atol(e->d_name)));
  }
  closedir(dir);
  return ids;
}

long threadsStartedSince(pid_t pid, const std::set<pid_t>& before) {
  long started = 0;
  for (pid_t id : threadIds(pid)) started += !before.contains(id);
  return started;
}

}  // namespace zelk::testing

#include "platform/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zelk {

Platform& platform() {
  static Platform p;
  return p;
}

namespace {

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

std::string linuxOSName() {
  std::ifstream in(platform().osRelease);
  std::string line, pretty, name;
  while (std::getline(in, line)) {
    if (line.starts_with("PRETTY_NAME=")) pretty = unquote(trim(line.substr(12)));
    if (line.starts_with("NAME=")) name = unquote(trim(line.substr(5)));
  }
  if (!pretty.empty()) return pretty;
  if (!name.empty()) return name;
  return "Linux";
}

std::string linuxMachineID() {
  std::ifstream in(platform().machineIdFile);
  std::string id;
  std::getline(in, id);
  id = trim(id);
  return id.empty() ? hostName() : id;
}

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string loginName() {
  if (struct passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return "";
}

}  // namespace zelk

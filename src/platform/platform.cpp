#include "platform/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace zelk {

Platform& platform() {
  // Never destroyed: tasks that outlive the end of main still run tools.
  static Platform* p = new Platform;
  return *p;
}

namespace {

std::string unquote(std::string_view v) {
  // The length check keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

}  // namespace

std::string linuxOSName() {
  std::ifstream in(platform().osRelease);
  std::string line, pretty, name;
  while (std::getline(in, line)) {
    std::string_view l = line;
    if (l.starts_with("PRETTY_NAME=")) pretty = unquote(trimSpace(l.substr(12)));
    if (l.starts_with("NAME=")) name = unquote(trimSpace(l.substr(5)));
  }
  if (!pretty.empty()) return pretty;
  if (!name.empty()) return name;
  return "Linux";
}

std::string linuxMachineID() {
  std::ifstream in(platform().machineIdFile);
  std::string id;
  std::getline(in, id);
  std::string_view trimmed = trimSpace(id);
  return trimmed.empty() ? hostName() : std::string(trimmed);
}

std::string hostName() {
  char buf[256] = {};
  // The last byte is held back and stays zero, so a cut-off name is still terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string getEnv(const std::string& name) { return lookupEnv(name).value_or(""); }

std::optional<std::string> lookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return v;
}

std::string loginName() {
  // getpwuid's record is shared by every thread; requests ask for it concurrently.
  std::vector<char> buf(16 << 10);
  struct passwd record {};
  struct passwd* pw = nullptr;
  int err;
  // Doubles from 16 KiB to at most 1 MiB while the record does not fit.
  while ((err = getpwuid_r(geteuid(), &record, buf.data(), buf.size(), &pw)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (err != 0 || !pw || !pw->pw_name) return "";
  return pw->pw_name;
}

}  // namespace zelk

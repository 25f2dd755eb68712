// Shared by the stand-ins of the macOS tools: the scenario a test wrote (a JSON file named by
// ZELK_STANDIN_SCENARIO) and the call log (JSON lines appended to the file named by
// ZELK_STANDIN_LOG). Only the stand-ins read these variables, never the program.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace standin {

using zelk::Json;

inline Json scenario() {
  const char* path = std::getenv("ZELK_STANDIN_SCENARIO");
  if (!path) return Json::object();
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json v = Json::parse(text, nullptr, false);
  return v.is_object() ? v : Json::object();
}

// One line per call; O_APPEND keeps lines of concurrent calls whole.
inline void logCall(Json entry) {
  const char* path = std::getenv("ZELK_STANDIN_LOG");
  if (!path) return;
  std::string line = zelk::DumpJson(entry) + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

inline std::vector<std::string> args(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

inline std::string readStdin() {
  std::ostringstream s;
  s << std::cin.rdbuf();
  return s.str();
}

inline std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline constexpr const char* kNoNode =
    "osascript stand-in: node is not installed (scripts/deps installs the Debian package "
    "nodejs); the scripts' tests run them under node";

// The node executable of PATH (or /usr/bin), which runs the scripts' tests; empty when
// there is none.
inline std::string nodePath() {
  std::string dirs = envOr("PATH");
  dirs += ":/usr/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon - start);
    for (const char* exe : {"node", "nodejs"}) {
      std::string path = (dir.empty() ? "." : dir) + "/" + exe;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

[[noreturn]] inline void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
}

// A failure the scenario asks for: {"fail": text, "code": n} or {"hang": true}.
inline void maybeFail(const Json& how) {
  if (!how.is_object()) return;
  if (how.value("hang", false)) hang();
  if (how.contains("fail")) {
    std::cerr << how["fail"].get<std::string>() << "\n";
    std::exit(how.value("code", 1));
  }
}

}  // namespace standin

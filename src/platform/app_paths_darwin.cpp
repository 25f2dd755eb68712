#include "platform/app_paths.h"

#include <cstdint>
#include <cstring>

#include "platform/paths.h"

// Documented in dyld(3): copies the executable's path into buf; -1 when bufsize is too small
// (bufsize then holds the size needed).
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

namespace zelk {

std::string dataDir() {
  const std::string home = homeDir();
  if (home.empty()) return ".zelk-pc";
  return home + "/Library/Application Support/ZELK";
}

std::string systemExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace zelk

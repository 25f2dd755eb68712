#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/app_paths.h"

namespace zelk {

std::string dataDir() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/ZELK";
  if (h.empty()) return ".zelk-pc";
  return h + "/.config/ZELK";
}

std::string systemExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "";
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace zelk

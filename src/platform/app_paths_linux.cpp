/*
 * Derives the data folder from the environment, else a relative one, and asks the kernel for the
 * running program's path.
 */
#include "platform/app_paths.h"

#include <limits.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/platform.h"

namespace zelk {

std::string dataDir() {
  const std::string xdg = getEnv("XDG_CONFIG_HOME");
  if (xdg.starts_with('/')) return xdg + "/ZELK";
  const std::string home = homeDir();
  if (home.empty()) return ".zelk-pc";
  return home + "/.config/ZELK";
}

std::string systemExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "";
  // readlink writes no terminator, so its count sets the length.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace zelk

#include "platform/app_paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/thread_annotations.h"
#include "platform/paths.h"

namespace zelk {

namespace {

Mutex exeMu;
std::optional<std::string> exeOverride GUARDED_BY(exeMu);

// The working folder as it was when the process started, for a relative start path.
const std::string kStartFolder = [] {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}();

}  // namespace

std::string executablePath() {
  {
    MutexLock l(exeMu);
    if (exeOverride) return *exeOverride;
  }
  return systemExecutablePath();
}

void overrideExecutablePath(std::optional<std::string> exe) {
  MutexLock l(exeMu);
  exeOverride = std::move(exe);
}

std::string bundlePathOf(const std::string& exe) {
  if (exe.empty()) return "";
  std::string path = exe;
  if (exe[0] != '/' && !kStartFolder.empty()) {
    path = kStartFolder + (kStartFolder.back() == '/' ? "" : "/") + exe;
  }
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    ::free(real);
  }
  for (int i = 0; i < 3; i++) path = dirName(path);
  constexpr std::string_view ext = ".app";
  if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0) {
    return "";
  }
  return path;
}

std::string bundlePath() { return bundlePathOf(executablePath()); }

std::string installedBundle() { return joinPath(homeApps(), "ZELK.app"); }

bool runningInstalled() {
  std::string running = bundlePath();
  if (running.empty()) return true;
  struct stat a, b;
  if (::stat(running.c_str(), &a) != 0) return false;
  if (::stat(installedBundle().c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace zelk

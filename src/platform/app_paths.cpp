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

// Neither is ever destroyed: the App's tasks ask where the bundle is, also after the end of
// main.
struct exeOverrideSlot {
  Mutex mu;
  std::optional<std::string> exe GUARDED_BY(mu);
};
exeOverrideSlot& exeOverride() {
  static exeOverrideSlot* slot = new exeOverrideSlot;
  return *slot;
}

// The working folder as it was when the process started, for a relative start path.
const std::string& kStartFolder = *new std::string([] {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}());

}  // namespace

std::string executablePath() {
  {
    exeOverrideSlot& slot = exeOverride();
    MutexLock l(slot.mu);
    if (slot.exe) return *slot.exe;
  }
  return systemExecutablePath();
}

void overrideExecutablePath(std::optional<std::string> exe) {
  exeOverrideSlot& slot = exeOverride();
  MutexLock l(slot.mu);
  slot.exe = std::move(exe);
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

/*
 * Answers with the override when one is set, otherwise asks the system, after the lock is
 * released; `exeMu` guards the override.
 */
#include "platform/app_paths.h"

#include "base/thread_annotations.h"

namespace zelk {

namespace {

Mutex exeMu;
std::optional<std::string> exeOverride GUARDED_BY(exeMu);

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

}  // namespace zelk

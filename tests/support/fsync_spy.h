// The flushes a test program makes, seen rather than guessed: this header takes the place of
// fsync in the program that includes it (one file of it only, as it defines the function),
// notes every call by the path its descriptor has at that moment and passes it on to the
// system's. Linux only (the tests that include it are named _linux_test): a Mac flushes
// through fcntl(F_FULLFSYNC), which this does not see.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelk::testing {

struct FsyncLog {
  std::mutex mu;
  std::vector<std::string> synced;                 // guarded by mu
  std::function<void(const std::string&)> onSync;  // guarded by mu
};

inline FsyncLog& fsyncLog() {
  static FsyncLog log;
  return log;
}

// The path a descriptor names now ("" when it cannot be told).
inline std::string pathOfFd(int fd) {
  char buf[PATH_MAX] = {};
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The paths flushed since the last call, in their order.
inline std::vector<std::string> takeSynced() {
  std::lock_guard l(fsyncLog().mu);
  return std::exchange(fsyncLog().synced, {});
}

// Calls `f` with the path of every later flush, before the system's fsync runs; an empty `f`
// stops it.
inline void onSync(std::function<void(const std::string&)> f) {
  std::lock_guard l(fsyncLog().mu);
  fsyncLog().onSync = std::move(f);
}

inline bool has(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace zelk::testing

extern "C" int fsync(int fd) {
  {
    auto& log = zelk::testing::fsyncLog();
    std::lock_guard l(log.mu);
    const std::string path = zelk::testing::pathOfFd(fd);
    log.synced.push_back(path);
    if (log.onSync) log.onSync(path);
  }
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

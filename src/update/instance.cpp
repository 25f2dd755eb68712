#include "update/instance.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/scoped_fd.h"
#include "base/thread_annotations.h"
#include "platform/app_paths.h"

namespace zelk {

namespace {

struct InstanceLock {
  Mutex mu;
  // The open lock file while this process holds the lock; closing it lets go.
  ScopedFd file GUARDED_BY(mu);
};
// Never destroyed: the lock is held for the process's life, also while tasks end after exit
// has begun.
InstanceLock& instanceLock() {
  static InstanceLock* lock = new InstanceLock;
  return *lock;
}

enum class Attempt { held, busy, failed };

// One attempt. busy only when another process holds the lock: nothing else gets better by
// trying again.
Attempt tryLock() {
  InstanceLock& lock = instanceLock();
  MutexLock l(lock.mu);
  if (lock.file.valid()) return Attempt::held;
  const std::string dir = dataDir();
  (void)mkdirAll(dir, 0700);  // a folder that cannot be made shows in the open below
  ScopedFd fd(
      HANDLE_EINTR(::open((dir + "/running.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
  if (!fd.valid()) return Attempt::failed;
  if (HANDLE_EINTR(::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0) {
    return errno == EWOULDBLOCK ? Attempt::busy : Attempt::failed;
  }
  lock.file = std::move(fd);
  return Attempt::held;
}

void releaseLock() {
  InstanceLock& lock = instanceLock();
  MutexLock l(lock.mu);
  lock.file.reset();
}

// How many times `every` fits into `all`: the retries a wait makes.
int retriesIn(Duration all, Duration every) {
  return every > Duration::zero() ? static_cast<int>(all / every) : 0;
}

}  // namespace

bool singleInstance(bool wait, const InstanceTimings& t) {
  const int retries = wait ? retriesIn(t.lockWait, t.lockRetry) : 0;
  for (int i = 0;; i++) {
    const Attempt a = tryLock();
    if (a != Attempt::busy) return a == Attempt::held;
    if (i == retries) return false;
    std::this_thread::sleep_for(t.lockRetry);
  }
}

void stopRunning(DesktopUI& ui, const InstanceTimings& t) {
  if (singleInstance(false, t)) {
    releaseLock();
    return;
  }
  ui.Post(kQuitNote, std::nullopt);
  const int tries = retriesIn(t.stopWait, t.stopRetry);
  for (int i = 0; i < tries; i++) {
    std::this_thread::sleep_for(t.stopRetry);
    if (singleInstance(false, t)) {
      releaseLock();
      return;
    }
  }
  // The running copy did not let go in time: the installation goes on regardless.
}

void showRunning(DesktopUI& ui, const std::string& section, const InstanceTimings& t) {
  ui.Post(kShowNote, section.empty() ? std::nullopt : std::optional<std::string>(section));
  std::this_thread::sleep_for(t.showWait);
}

void quitAfter(DesktopUI& ui, const InstanceTimings& t) {
  ui.TerminateAfter(t.quitDelay);
  ui.RunLoop();
}

void listenShow(DesktopUI& ui, std::function<void(const std::string& section)> show,
                std::function<void()> quit) {
  ui.Listen(kShowNote, [show = std::move(show)](const std::optional<std::string>& object) {
    show(object && object->starts_with('#') ? *object : std::string());
  });
  ui.Listen(kQuitNote, [quit = std::move(quit)](const std::optional<std::string>&) { quit(); });
}

}  // namespace zelk

// Clang thread-safety annotations (checked with -Wthread-safety in a clang build); they
// expand to nothing elsewhere.
#pragma once

#if defined(__clang__)
#define ZELK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELK_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) ZELK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZELK_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) ZELK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define CAPABILITY(x) ZELK_THREAD_ANNOTATION(capability(x))
#define ACQUIRE(...) ZELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZELK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define SCOPED_CAPABILITY ZELK_THREAD_ANNOTATION(scoped_lockable)
#define NO_THREAD_SAFETY_ANALYSIS ZELK_THREAD_ANNOTATION(no_thread_safety_analysis)

#include <mutex>

namespace zelk {

// std::mutex with the annotations clang needs to check GUARDED_BY fields.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace zelk

// Locks the compiler checks: the annotation macros of clang's thread-safety analysis (checked
// with -Wthread-safety by scripts/thread-safety; they expand to nothing elsewhere), the
// annotated Mutex, its scoped MutexLock, and a CondVar that waits on a held Mutex.
//
// Mark each guarded field GUARDED_BY(mu), each function that needs the lock held
// REQUIRES(mu) and each that takes it itself EXCLUDES(mu).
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
#define ACQUIRED_AFTER(...) ZELK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define CAPABILITY(x) ZELK_THREAD_ANNOTATION(capability(x))
#define ACQUIRE(...) ZELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZELK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZELK_THREAD_ANNOTATION(assert_capability(x))
#define SCOPED_CAPABILITY ZELK_THREAD_ANNOTATION(scoped_lockable)
#define NO_THREAD_SAFETY_ANALYSIS ZELK_THREAD_ANNOTATION(no_thread_safety_analysis)

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelk {

// std::mutex with the annotations clang needs to check GUARDED_BY fields.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis the caller holds the lock (where it cannot see the Lock()).
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable. Every wait takes the Mutex the caller holds, gives it up while it
// sleeps and holds it again when it returns. Waits may wake without a signal: wait in a loop
// on the condition.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> l(mu.mu_, std::adopt_lock);
    cv_.wait(l);
    l.release();
  }
  // False when `deadline` passed before a wake-up.
  template <typename Clock, typename Dur>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Dur> deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> l(mu.mu_, std::adopt_lock);
    bool woken = cv_.wait_until(l, deadline) == std::cv_status::no_timeout;
    l.release();
    return woken;
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace zelk

// Cancellation, deadlines and "wait for the first of several events".
//
// Context is a tree: cancelling a context cancels all of its children; a child may carry a
// deadline of its own (the earlier of its own and its parent's counts). Contexts are shared
// through ContextPtr and are safe to use from any thread. A child stays registered with its
// parent only while it is alive; drop it (let the ContextPtr go) to release it.
//
// Waitable objects (contexts, Event, SignalQueue, Slot<T>) can be waited on together with
// WaitFirst, which answers which one became ready first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"

namespace zelk {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Sentinels for a context that ended: by cancellation, or by its deadline.
extern const Error& errCanceled;  // "context canceled"
extern const Error& errDeadline;  // "context deadline exceeded"

// Something WaitFirst can wait for.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // True when ready. Signal queues give up their pending signal here; other kinds are left
  // as they are (a Slot's value is taken by its owner afterwards).
  virtual bool TryConsume() = 0;
  // Calls `wake` (from any thread, possibly more than once) whenever this may have become
  // ready, until Unwatch with the returned handle.
  virtual uint64_t Watch(std::function<void()> wake) = 0;
  virtual void Unwatch(uint64_t handle) = 0;
};

// The watcher list shared by the Waitable kinds below.
class Watchers {
 public:
  uint64_t Add(std::function<void()> wake) EXCLUDES(mu_);
  void Remove(uint64_t handle) EXCLUDES(mu_);
  // The watchers, taken while the change they are to hear of is published under the owner's
  // lock (a waiter that sees it there may destroy the owner at once) and called after that
  // lock is released (a watcher may remove itself or others).
  std::vector<std::function<void()>> Copy() EXCLUDES(mu_);

 private:
  Mutex mu_;
  uint64_t next_ GUARDED_BY(mu_) = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> list_ GUARDED_BY(mu_);
};

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public Waitable, public std::enable_shared_from_this<Context> {
 public:
  // The root: never cancelled, no deadline.
  static ContextPtr Background();
  static ContextPtr WithCancel(const ContextPtr& parent);
  static ContextPtr WithTimeout(const ContextPtr& parent, Duration limit);
  static ContextPtr WithDeadline(const ContextPtr& parent, Clock::time_point deadline);

  ~Context() override;

  void Cancel() { End(errCanceled); }
  bool Done() const;
  // errCanceled or errDeadline once done; no value before.
  std::optional<Error> Err() const;
  // The deadline, or Clock::time_point::max() when there is none.
  Clock::time_point Deadline() const { return deadline_; }
  // Time left before the deadline (Duration::max() when none, zero when passed).
  Duration Remaining() const;
  // Waits up to `d`; true when the context ended first (or had ended already).
  bool Sleep(Duration d);
  // Blocks until the context ends.
  void Wait();

  // Runs `fn` once when the context ends (at once, on this thread, when it has ended
  // already). Returns a handle for Unwatch.
  uint64_t OnDone(std::function<void()> fn);

  bool TryConsume() override { return Done(); }
  uint64_t Watch(std::function<void()> wake) override { return OnDone(std::move(wake)); }
  void Unwatch(uint64_t handle) override { watchers_.Remove(handle); }

  Context(ContextPtr parent, Clock::time_point deadline);

 private:
  void End(const Error& why);

  ContextPtr parent_;
  uint64_t parentHandle_ = 0;
  bool timed_ = false;  // waits in the deadline thread's queue
  Clock::time_point deadline_;
  mutable Mutex mu_;
  std::optional<Error> err_ GUARDED_BY(mu_);
  Watchers watchers_;
};

// A signal that is raised once and stays raised (a closed channel).
class Event : public Waitable {
 public:
  void Set();
  bool IsSet() const;
  // Waits up to `d` (forever when none); true when set.
  bool Wait(std::optional<Duration> d = std::nullopt);

  bool TryConsume() override { return IsSet(); }
  uint64_t Watch(std::function<void()> wake) override { return watchers_.Add(std::move(wake)); }
  void Unwatch(uint64_t handle) override { watchers_.Remove(handle); }

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool set_ GUARDED_BY(mu_) = false;
  Watchers watchers_;
};

// A queue with room for one value. TryPut never waits: it drops the value when full.
template <typename T>
class Slot : public Waitable {
 public:
  bool TryPut(T value) EXCLUDES(mu_) {
    std::vector<std::function<void()>> wake;
    {
      MutexLock l(mu_);
      if (value_) return false;
      value_ = std::move(value);
      wake = watchers_.Copy();
    }
    for (auto& fn : wake) fn();
    return true;
  }
  std::optional<T> TryTake() EXCLUDES(mu_) {
    MutexLock l(mu_);
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  bool Pending() const EXCLUDES(mu_) {
    MutexLock l(mu_);
    return value_.has_value();
  }
  // Ready when a value waits; the value stays for TryTake.
  bool TryConsume() override { return Pending(); }
  uint64_t Watch(std::function<void()> wake) override { return watchers_.Add(std::move(wake)); }
  void Unwatch(uint64_t handle) override { watchers_.Remove(handle); }

 private:
  mutable Mutex mu_;
  std::optional<T> value_ GUARDED_BY(mu_);
  Watchers watchers_;
};

// A signal queue with room for one: Signal() never waits, and a second signal while one is
// pending is dropped. WaitFirst takes the pending signal.
class SignalQueue : public Waitable {
 public:
  // True when the signal was queued, false when one was pending already.
  bool Signal() { return slot_.TryPut(true); }
  bool TryTake() { return slot_.TryTake().has_value(); }
  bool Pending() const { return slot_.Pending(); }

  bool TryConsume() override { return TryTake(); }
  uint64_t Watch(std::function<void()> wake) override { return slot_.Watch(std::move(wake)); }
  void Unwatch(uint64_t handle) override { slot_.Unwatch(handle); }

 private:
  Slot<bool> slot_;
};

// Waits until one of `items` is ready or `timeout` passes (no limit when none). Returns the
// index of the ready item (the first in list order when several are), or -1 on time-out.
int WaitFirst(std::initializer_list<Waitable*> items,
              std::optional<Duration> timeout = std::nullopt);
int WaitFirst(const std::vector<Waitable*>& items, std::optional<Duration> timeout = std::nullopt);

}  // namespace zelk

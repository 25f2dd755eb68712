#include "base/context.h"

#include <map>
#include <optional>
#include <thread>

namespace zelk {

// Never destroyed, as the root context below: tasks may outlive the end of main.
const Error& errCanceled = *new Error(Error::Sentinel("context canceled"));
const Error& errDeadline = *new Error(Error::Sentinel("context deadline exceeded"));

uint64_t Watchers::Add(std::function<void()> wake) {
  MutexLock l(mu_);
  uint64_t h = next_++;
  list_.emplace_back(h, std::move(wake));
  return h;
}

void Watchers::Remove(uint64_t handle) {
  MutexLock l(mu_);
  std::erase_if(list_, [&](const auto& w) { return w.first == handle; });
}

std::vector<std::function<void()>> Watchers::Copy() {
  std::vector<std::function<void()>> copy;
  MutexLock l(mu_);
  for (auto& w : list_) copy.push_back(w.second);
  return copy;
}

namespace {

// Now plus `d`, or the end of time when that would overflow.
Clock::time_point deadlineAfter(Duration d) {
  const auto now = Clock::now();
  return d >= Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
}

// One thread ends contexts at their deadlines. It runs while a context with a deadline is
// alive, and ends when none is left: an idle program keeps no thread for it.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer;  // never destroyed: detached thread
    return *timer;
  }

  void Add(Clock::time_point when, std::weak_ptr<Context> ctx, std::function<void(Context&)> fire)
      EXCLUDES(mu_) {
    MutexLock l(mu_);
    queue_.emplace(when, Entry{std::move(ctx), std::move(fire)});
    if (!running_) {
      running_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    cv_.Signal();
  }

  // A context with a deadline is gone: its entry need not be waited for.
  void Forget() EXCLUDES(mu_) {
    MutexLock l(mu_);
    cv_.Signal();
  }

 private:
  struct Entry {
    std::weak_ptr<Context> ctx;
    std::function<void(Context&)> fire;
  };

  DeadlineTimer() = default;

  void Loop() EXCLUDES(mu_) {
    for (;;) {
      std::optional<Entry> e = next();
      if (!e) return;
      if (auto ctx = e->ctx.lock()) e->fire(*ctx);
    }
  }

  // Waits for the earliest entry to fall due and takes it from the queue; none when no
  // context is left to wait for (the thread then ends, and the next Add starts another).
  std::optional<Entry> next() EXCLUDES(mu_) {
    MutexLock l(mu_);
    for (;;) {
      std::erase_if(queue_, [](const auto& kv) { return kv.second.ctx.expired(); });
      if (queue_.empty()) {
        running_ = false;
        return std::nullopt;
      }
      auto it = queue_.begin();
      if (Clock::now() < it->first) {
        cv_.WaitUntil(mu_, it->first);
        continue;
      }
      Entry e = std::move(it->second);
      queue_.erase(it);
      return e;
    }
  }

  Mutex mu_;
  CondVar cv_;
  std::multimap<Clock::time_point, Entry> queue_ GUARDED_BY(mu_);
  bool running_ GUARDED_BY(mu_) = false;  // a thread runs Loop
};

}  // namespace

Context::Context(ContextPtr parent, Clock::time_point deadline)
    : parent_(std::move(parent)), deadline_(deadline) {}

ContextPtr Context::Background() {
  static const ContextPtr& root =
      *new ContextPtr(std::make_shared<Context>(nullptr, Clock::time_point::max()));
  return root;
}

ContextPtr Context::WithCancel(const ContextPtr& parent) {
  return WithDeadline(parent, Clock::time_point::max());
}

ContextPtr Context::WithTimeout(const ContextPtr& parent, Duration limit) {
  auto now = Clock::now();
  auto left = Clock::time_point::max() - now;
  return WithDeadline(parent, limit >= left ? Clock::time_point::max() : now + limit);
}

ContextPtr Context::WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  ContextPtr p = parent ? parent : Background();
  auto own = deadline;
  if (p->deadline_ < deadline) deadline = p->deadline_;
  auto ctx = std::make_shared<Context>(p, deadline);
  std::weak_ptr<Context> weak = ctx;
  ctx->parentHandle_ = p->OnDone([weak, p = p.get()] {
    if (auto c = weak.lock()) c->End(*p->Err());
  });
  if (own != Clock::time_point::max() && own <= deadline) {
    if (own <= Clock::now()) {
      ctx->End(errDeadline);
    } else {
      ctx->timed_ = true;
      DeadlineTimer::Get().Add(own, weak, [](Context& c) { c.End(errDeadline); });
    }
  }
  return ctx;
}

Context::~Context() {
  if (parent_ && parentHandle_) parent_->Unwatch(parentHandle_);
  if (timed_) DeadlineTimer::Get().Forget();
}

void Context::End(const Error& why) {
  std::vector<std::function<void()>> wake;
  {
    MutexLock l(mu_);
    if (err_) return;
    err_ = why;
    wake = watchers_.Copy();
  }
  for (auto& fn : wake) fn();
}

bool Context::Done() const {
  MutexLock l(mu_);
  return err_.has_value();
}

std::optional<Error> Context::Err() const {
  MutexLock l(mu_);
  return err_;
}

Duration Context::Remaining() const {
  if (deadline_ == Clock::time_point::max()) return Duration::max();
  auto now = Clock::now();
  return deadline_ > now ? deadline_ - now : Duration::zero();
}

uint64_t Context::OnDone(std::function<void()> fn) {
  {
    MutexLock l(mu_);
    // Added under the lock, so End cannot slip between the test and the registration.
    if (!err_) return watchers_.Add(std::move(fn));
  }
  fn();
  return 0;
}

bool Context::Sleep(Duration d) {
  ContextPtr self = shared_from_this();
  return WaitFirst({self.get()}, d) == 0;
}

void Context::Wait() {
  ContextPtr self = shared_from_this();
  WaitFirst({self.get()});
}

void Event::Set() {
  std::vector<std::function<void()>> wake;
  {
    MutexLock l(mu_);
    if (set_) return;
    set_ = true;
    cv_.SignalAll();
    wake = watchers_.Copy();
  }
  for (auto& fn : wake) fn();
}

bool Event::IsSet() const {
  MutexLock l(mu_);
  return set_;
}

bool Event::Wait(std::optional<Duration> d) {
  MutexLock l(mu_);
  const auto until = d ? deadlineAfter(*d) : Clock::time_point::max();
  while (!set_) {
    if (until == Clock::time_point::max()) {
      cv_.Wait(mu_);
    } else if (!cv_.WaitUntil(mu_, until)) {
      return set_;
    }
  }
  return true;
}

namespace {

struct WaitState {
  Mutex mu;
  CondVar cv;
  bool woken GUARDED_BY(mu) = false;

  void Wake() EXCLUDES(mu) {
    MutexLock l(mu);
    woken = true;
    cv.SignalAll();
  }
  // Waits for a wake-up until `until`; false when none came in time. Clears the mark.
  bool WaitWoken(Clock::time_point until) EXCLUDES(mu) {
    MutexLock l(mu);
    while (!woken) {
      if (until == Clock::time_point::max()) {
        cv.Wait(mu);
      } else if (!cv.WaitUntil(mu, until) && !woken) {
        return false;
      }
    }
    woken = false;
    return true;
  }
};

}  // namespace

int WaitFirst(const std::vector<Waitable*>& items, std::optional<Duration> timeout) {
  auto probe = [&]() -> int {
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i]->TryConsume()) return static_cast<int>(i);
    }
    return -1;
  };
  if (int i = probe(); i >= 0) return i;
  if (timeout && *timeout <= Duration::zero()) return -1;

  auto state = std::make_shared<WaitState>();
  std::vector<uint64_t> handles;
  handles.reserve(items.size());
  for (Waitable* w : items) {
    handles.push_back(w->Watch([state] { state->Wake(); }));
  }
  const auto until = timeout ? deadlineAfter(*timeout) : Clock::time_point::max();
  int found = -1;
  for (;;) {
    found = probe();
    if (found >= 0 || !state->WaitWoken(until)) break;
  }
  for (size_t i = 0; i < items.size(); i++) {
    if (handles[i]) items[i]->Unwatch(handles[i]);
  }
  return found;
}

int WaitFirst(std::initializer_list<Waitable*> items, std::optional<Duration> timeout) {
  return WaitFirst(std::vector<Waitable*>(items), timeout);
}

}  // namespace zelk

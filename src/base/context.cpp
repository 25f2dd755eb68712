#include "base/context.h"

#include <map>
#include <thread>

namespace zelk {

const Error errCanceled = Error::Sentinel("context canceled");
const Error errDeadline = Error::Sentinel("context deadline exceeded");

uint64_t Watchers::Add(std::function<void()> wake) {
  std::lock_guard l(mu_);
  uint64_t h = next_++;
  list_.emplace_back(h, std::move(wake));
  return h;
}

void Watchers::Remove(uint64_t handle) {
  std::lock_guard l(mu_);
  std::erase_if(list_, [&](const auto& w) { return w.first == handle; });
}

void Watchers::WakeAll() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard l(mu_);
    for (auto& w : list_) copy.push_back(w.second);
  }
  // Called outside the lock: a watcher may remove itself or others.
  for (auto& fn : copy) fn();
}

namespace {

// One thread ends contexts at their deadlines. It lives as long as the process.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer;  // never destroyed: detached thread
    return *timer;
  }

  void Add(Clock::time_point when, std::weak_ptr<Context> ctx, std::function<void(Context&)> fire) {
    std::lock_guard l(mu_);
    queue_.emplace(when, Entry{std::move(ctx), std::move(fire)});
    cv_.notify_one();
  }

 private:
  struct Entry {
    std::weak_ptr<Context> ctx;
    std::function<void(Context&)> fire;
  };

  DeadlineTimer() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock l(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto it = queue_.begin();
      if (Clock::now() < it->first) {
        cv_.wait_until(l, it->first);
        continue;
      }
      Entry e = std::move(it->second);
      queue_.erase(it);
      l.unlock();
      if (auto ctx = e.ctx.lock()) e.fire(*ctx);
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, Entry> queue_;
};

}  // namespace

Context::Context(ContextPtr parent, Clock::time_point deadline)
    : parent_(std::move(parent)), deadline_(deadline) {}

ContextPtr Context::Background() {
  static ContextPtr root = std::make_shared<Context>(nullptr, Clock::time_point::max());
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
      DeadlineTimer::Get().Add(own, weak, [](Context& c) { c.End(errDeadline); });
    }
  }
  return ctx;
}

Context::~Context() {
  if (parent_ && parentHandle_) parent_->Unwatch(parentHandle_);
}

void Context::End(const Error& why) {
  {
    std::lock_guard l(mu_);
    if (err_) return;
    err_ = why;
  }
  watchers_.WakeAll();
}

bool Context::Done() const {
  std::lock_guard l(mu_);
  return err_.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard l(mu_);
  return err_;
}

Duration Context::Remaining() const {
  if (deadline_ == Clock::time_point::max()) return Duration::max();
  auto now = Clock::now();
  return deadline_ > now ? deadline_ - now : Duration::zero();
}

uint64_t Context::OnDone(std::function<void()> fn) {
  std::unique_lock l(mu_);
  if (err_) {
    l.unlock();
    fn();
    return 0;
  }
  return watchers_.Add(std::move(fn));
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
  {
    std::lock_guard l(mu_);
    if (set_) return;
    set_ = true;
  }
  cv_.notify_all();
  watchers_.WakeAll();
}

bool Event::IsSet() const {
  std::lock_guard l(mu_);
  return set_;
}

bool Event::Wait(std::optional<Duration> d) {
  std::unique_lock l(mu_);
  if (!d) {
    cv_.wait(l, [&] { return set_; });
    return true;
  }
  return cv_.wait_for(l, *d, [&] { return set_; });
}

namespace {

struct WaitState {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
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
    handles.push_back(w->Watch([state] {
      std::lock_guard l(state->mu);
      state->woken = true;
      state->cv.notify_all();
    }));
  }
  auto until = Clock::time_point::max();
  if (timeout) {
    auto now = Clock::now();
    until = *timeout >= Clock::time_point::max() - now ? until : now + *timeout;
  }
  int found = -1;
  for (;;) {
    found = probe();
    if (found >= 0) break;
    std::unique_lock l(state->mu);
    if (!state->woken) {
      if (until == Clock::time_point::max()) {
        state->cv.wait(l, [&] { return state->woken; });
      } else if (!state->cv.wait_until(l, until, [&] { return state->woken; })) {
        break;
      }
    }
    state->woken = false;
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

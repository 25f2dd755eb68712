#include "base/task_group.h"

namespace zelk {

void TaskGroup::Go(std::function<void()> fn) {
  std::unique_lock l(mu_);
  reap(l);
  uint64_t id = next_++;
  running_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                     fn();
                     std::lock_guard g(mu_);
                     done_.push_back(id);
                   }));
}

void TaskGroup::reap(std::unique_lock<std::mutex>& l) {
  std::vector<std::thread> finished;
  for (uint64_t id : done_) {
    auto it = running_.find(id);
    if (it == running_.end()) continue;
    finished.push_back(std::move(it->second));
    running_.erase(it);
  }
  done_.clear();
  l.unlock();
  for (auto& t : finished) t.join();
  l.lock();
}

void TaskGroup::Wait() {
  for (;;) {
    std::unique_lock l(mu_);
    reap(l);
    if (running_.empty()) return;
    // Join one that may still run; it reports itself in done_ and is skipped there.
    auto it = running_.begin();
    std::thread t = std::move(it->second);
    running_.erase(it);
    l.unlock();
    t.join();
  }
}

}  // namespace zelk

#include "base/task_group.h"

namespace zelk {

namespace {

void joinAll(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

}  // namespace

void TaskGroup::Go(std::function<void()> fn) {
  std::vector<std::thread> finished;
  {
    MutexLock l(mu_);
    finished = takeFinished();
    uint64_t id = next_++;
    live_++;
    running_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                       fn();
                       MutexLock g(mu_);
                       done_.push_back(id);
                       live_--;
                       ended_.SignalAll();
                     }));
  }
  joinAll(finished);
}

std::vector<std::thread> TaskGroup::takeFinished() {
  std::vector<std::thread> finished;
  for (uint64_t id : done_) {
    auto it = running_.find(id);
    // Wait may have taken this thread out before it reported.
    if (it == running_.end()) continue;
    finished.push_back(std::move(it->second));
    running_.erase(it);
  }
  done_.clear();
  return finished;
}

void TaskGroup::Wait() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      MutexLock l(mu_);
      threads = takeFinished();
      if (threads.empty() && running_.empty()) return;
      // Join one that may still run; it reports itself in done_ and is skipped there.
      if (!running_.empty()) {
        auto it = running_.begin();
        threads.push_back(std::move(it->second));
        running_.erase(it);
      }
    }
    // Joined without mu_: a thread still running needs the lock to report, and would never end.
    joinAll(threads);
  }
}

bool TaskGroup::WaitFor(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::thread> finished;
  bool all;
  {
    MutexLock l(mu_);
    while (live_ > 0 && ended_.WaitUntil(mu_, deadline)) {
    }
    all = live_ == 0;
    finished = takeFinished();
  }
  joinAll(finished);
  return all;
}

}  // namespace zelk

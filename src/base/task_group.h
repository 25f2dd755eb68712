// A group of tasks, each on a thread of its own. Finished threads are joined as new ones
// start; the destructor waits for all, so a task never outlives the object that owns it.
// Go, Wait and WaitFor may be called from any thread, also from a task of the group (Go
// only: a task that waits for its own group waits for itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace zelk {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Starts `fn` on a new thread.
  void Go(std::function<void()> fn) EXCLUDES(mu_);
  // Waits until every task started so far has ended.
  void Wait() EXCLUDES(mu_);
  // Waits as Wait does, but no longer than `limit`: true when every task has ended. The
  // tasks still running stay in the group.
  bool WaitFor(std::chrono::steady_clock::duration limit) EXCLUDES(mu_);

 private:
  // The threads of tasks that have ended, taken out of the group for joining.
  std::vector<std::thread> takeFinished() REQUIRES(mu_);

  Mutex mu_;
  uint64_t next_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::thread> running_ GUARDED_BY(mu_);
  std::vector<uint64_t> done_ GUARDED_BY(mu_);
  // Tasks whose function has not returned yet, wherever their thread is kept.
  size_t live_ GUARDED_BY(mu_) = 0;
  CondVar ended_;  // a task's function returned
};

}  // namespace zelk

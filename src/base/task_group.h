// A group of tasks, each on a thread of its own. Finished threads are joined as new ones
// start; the destructor waits for all, so a task never outlives the object that owns it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Starts `fn` on a new thread.
  void Go(std::function<void()> fn);
  // Waits until every task started so far has ended.
  void Wait();

 private:
  void reap(std::unique_lock<std::mutex>& l);

  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::thread> running_;  // guarded by mu_
  std::vector<uint64_t> done_;               // guarded by mu_
};

}  // namespace zelk

// Runs the requests of one connection, each on a task of its own, so a slow operation never
// holds up another. A task that has finished its request waits for the next one instead of
// ending, which spares a busy link a thread start per request.
//
// Threads: Run and Close may be called from any task. The tasks belong to the TaskGroup given
// at construction, which must outlive them; the runner itself is shared by its tasks.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace zelk {

class requestRunner : public std::enable_shared_from_this<requestRunner> {
 public:
  explicit requestRunner(TaskGroup& tasks) : tasks_(tasks) {}

  // Hands `job` to an idle task, or starts a new one when none is idle.
  void Run(std::function<void()> job) EXCLUDES(mu_);
  // Lets the idle tasks end; running ones end after their request.
  void Close() EXCLUDES(mu_);

 private:
  // Runs `job`, then the jobs handed over while idle, until closed.
  void serve(std::function<void()> job) EXCLUDES(mu_);

  TaskGroup& tasks_;
  Mutex mu_;
  CondVar jobOrClose_;  // a job was queued, or Close was called
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
  int idle_ GUARDED_BY(mu_) = 0;  // tasks waiting for a job
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace zelk

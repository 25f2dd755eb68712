// A bounded set of worker tasks with a bounded queue in front of them. A job goes to an idle
// worker, else to a new one while fewer than `workers` run, else it waits its turn in the
// queue; past `queued` waiting jobs it is refused and never runs. A worker idle for `idle`
// ends, so a quiet pool holds no threads.
//
// Threads: Run, Close and Running may be called from any thread, also from a job. The
// workers belong to the TaskGroup given at construction, which must outlive them; the pool
// itself is shared by its workers.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "base/context.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace zelk {

struct PoolLimits {
  int workers = 1;    // at most this many run jobs at once (at least 1)
  size_t queued = 0;  // jobs waiting for a worker, past which Run refuses
  Duration idle{};    // an idle worker ends after this long without a job
};

class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  WorkerPool(TaskGroup& tasks, PoolLimits limits) : tasks_(tasks), limits_(limits) {}

  // Hands `job` on as above; false when it is refused (the queue is full, or the pool is
  // closed), and then `job` is dropped unrun.
  bool Run(std::function<void()> job) EXCLUDES(mu_);
  // Refuses new jobs; the queued ones still run, then the workers end.
  void Close() EXCLUDES(mu_);
  // Workers alive, busy or idle.
  int Running() const EXCLUDES(mu_);

 private:
  // Runs jobs until idle for limits_.idle, or until closed with none left.
  void serve() EXCLUDES(mu_);

  TaskGroup& tasks_;
  const PoolLimits limits_;
  mutable Mutex mu_;
  CondVar jobOrClose_;  // a job was queued, or Close was called
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
  int workers_ GUARDED_BY(mu_) = 0;  // alive
  int idle_ GUARDED_BY(mu_) = 0;     // alive and waiting for a job
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace zelk

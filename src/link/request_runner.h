// Runs the requests and notices of one connection on bounded sets of worker tasks, so a
// slow operation never holds up another and a flood of messages never takes more than a
// fixed number of threads: ordinary requests on a few workers per core, the ones that may
// take minutes ("run") on workers of their own, notices on two. What finds every worker of
// its kind busy waits in a queue of kQueued; past that, Run refuses it. A worker idle for
// kIdle ends.
//
// Threads: Run, Notify and Close may be called from any task. The workers belong to the
// TaskGroup given at construction, which must outlive them.
#pragma once

#include <functional>
#include <memory>

#include "base/worker_pool.h"
#include "ops/table.h"

namespace zelk {

class requestRunner {
 public:
  static constexpr size_t kQueued = 1024;       // requests waiting, per kind
  static constexpr size_t kQueuedNotices = 64;  // notices waiting
  static constexpr int kSlowWorkers = 8;        // for operations that may last
  static constexpr int kNoticeWorkers = 2;
  static constexpr Duration kIdle = std::chrono::seconds(10);
  // Workers for ordinary requests: a few per core.
  static int Workers();
  // Every worker thread one connection may hold at once.
  static int MostThreads() { return Workers() + kSlowWorkers + kNoticeWorkers; }

  explicit requestRunner(TaskGroup& tasks);

  // Runs `job`, the handling of a request for `op` (null for an unknown name); false when it
  // was refused unrun, and the request is then still to be answered.
  bool Run(const OpEntry* op, std::function<void()> job);
  // Runs `job`, the showing of a notice; false when it was dropped unrun.
  bool Notify(std::function<void()> job);
  // Refuses new jobs; the queued ones still run, then the workers end.
  void Close();

 private:
  std::shared_ptr<WorkerPool> requests_, slow_, notices_;
};

}  // namespace zelk

#include "link/request_runner.h"

#include <algorithm>
#include <thread>

namespace zelk {

int requestRunner::Workers() {
  // Most requests wait on files or the screen rather than compute; 64 keeps a large machine
  // within what every system lets a process start.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(4 * cores, 8, 64);
}

requestRunner::requestRunner(TaskGroup& tasks)
    : requests_(std::make_shared<WorkerPool>(tasks, PoolLimits{Workers(), kQueued, kIdle})),
      slow_(std::make_shared<WorkerPool>(tasks, PoolLimits{kSlowWorkers, kQueued, kIdle})),
      notices_(
          std::make_shared<WorkerPool>(tasks, PoolLimits{kNoticeWorkers, kQueuedNotices, kIdle})) {}

bool requestRunner::Run(const OpEntry* op, std::function<void()> job) {
  WorkerPool& pool = op && op->def.flags.lasting ? *slow_ : *requests_;
  return pool.Run(std::move(job));
}

bool requestRunner::Notify(std::function<void()> job) { return notices_->Run(std::move(job)); }

void requestRunner::Close() {
  requests_->Close();
  slow_->Close();
  notices_->Close();
}

}  // namespace zelk

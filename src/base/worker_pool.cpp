#include "base/worker_pool.h"

#include <utility>

namespace zelk {

bool WorkerPool::Run(std::function<void()> job) {
  {
    MutexLock l(mu_);
    if (closed_) return false;
    // The queue takes the job when a worker is idle (it wakes to take it) or none can start.
    const bool start = idle_ <= static_cast<int>(jobs_.size()) && workers_ < limits_.workers;
    if (!start) {
      if (jobs_.size() >= limits_.queued + static_cast<size_t>(idle_)) return false;
      jobs_.push_back(std::move(job));
      jobOrClose_.Signal();
      return true;
    }
    jobs_.push_back(std::move(job));
    workers_++;
  }
  tasks_.Go([self = shared_from_this()] { self->serve(); });
  return true;
}

void WorkerPool::Close() {
  MutexLock l(mu_);
  closed_ = true;
  jobOrClose_.SignalAll();
}

int WorkerPool::Running() const {
  MutexLock l(mu_);
  return workers_;
}

void WorkerPool::serve() {
  mu_.Lock();
  for (;;) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      mu_.Unlock();
      job();
      job = nullptr;  // what the job holds goes before the next wait
      mu_.Lock();
      continue;
    }
    if (closed_) break;
    idle_++;
    const Clock::time_point until = Clock::now() + limits_.idle;
    bool timedOut = false;
    while (jobs_.empty() && !closed_ && !timedOut) timedOut = !jobOrClose_.WaitUntil(mu_, until);
    idle_--;
    if (jobs_.empty() && timedOut) break;
  }
  workers_--;
  mu_.Unlock();
}

}  // namespace zelk

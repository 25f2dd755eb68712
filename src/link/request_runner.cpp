/*
 * Keeps a pool of reusable tasks: Run gives a job to a parked task or starts one, and serve loops
 * over jobs until Close finds the queue empty.
 */
#include "link/request_runner.h"

#include <utility>

namespace zelk {

void requestRunner::Run(std::function<void()> job) {
  {
    MutexLock l(mu_);
    if (idle_ > 0) {
      // Reserved here, not by the woken task, so two quick calls with one idle task queue one job
      // and start a second task.
      idle_--;
      jobs_.push_back(std::move(job));
      jobOrClose_.Signal();
      return;
    }
  }
  tasks_.Go(
      [self = shared_from_this(), job = std::move(job)]() mutable { self->serve(std::move(job)); });
}

void requestRunner::Close() {
  MutexLock l(mu_);
  closed_ = true;
  jobOrClose_.SignalAll();
}

void requestRunner::serve(std::function<void()> job) {
  for (;;) {
    job();
    // Frees what the job captured before a wait that may be long.
    job = nullptr;
    MutexLock l(mu_);
    idle_++;
    while (jobs_.empty() && !closed_) jobOrClose_.Wait(mu_);
    if (jobs_.empty()) {
      idle_--;
      return;
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
}

}  // namespace zelk

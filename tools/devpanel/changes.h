// The panel's signal of recorded changes. Threads wait on it as on a condition variable; the
// page's live channels wait on the io_context thread without blocking it, woken by one
// posted handler per burst of signals. Any thread may signal.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/thread_annotations.h"

namespace devpanel {

class Changes {
 public:
  explicit Changes(boost::asio::io_context& ioc);

  // As CondVar::WaitUntil: false when `deadline` passed before a wake-up.
  template <typename Clock, typename Dur>
  bool WaitUntil(zelk::Mutex& mu, std::chrono::time_point<Clock, Dur> deadline) REQUIRES(mu) {
    return cv_.WaitUntil(mu, deadline);
  }
  void SignalAll();

  // The number of signals so far.
  uint64_t Count() const;
  // io_context thread: completes when a signal beyond the `seen`-th has come (true), or after
  // `limit` without one (false).
  boost::asio::awaitable<bool> After(uint64_t seen, zelk::Duration limit);

 private:
  // Shared with the waiting coroutines, whose frames may outlive the panel's members when
  // the io_context is destroyed with them still suspended.
  struct Hub {
    explicit Hub(boost::asio::io_context& c) : ioc(c) {}
    boost::asio::io_context& ioc;
    std::atomic<uint64_t> count{0};
    std::atomic<int> waiting{0};
    std::atomic<bool> wakePosted{false};
    std::vector<std::weak_ptr<boost::asio::steady_timer>> timers;  // io_context thread only
  };

  zelk::CondVar cv_;
  std::shared_ptr<Hub> hub_;
};

}  // namespace devpanel

// The real `zelk -headless` in a temporary HOME, linked to the development panel in this
// process, and a flood of requests against it: what a hostile panel does. For the tests and
// the benchmark of the agent's bounds.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "devpanel.h"
#include "link_support.h"
#include "proc_status.h"
#include "protocol/timings.h"
#include "temp_home.h"

namespace zelk::testing {

class LinkedAgent {
 public:
  // Fails the calling test (gtest) when the panel or the link does not come up.
  explicit LinkedAgent(bool access, const std::string& program = ZELK_BINARY);
  ~LinkedAgent();
  bool Linked() const { return linked_; }
  devpanel::Panel& panel() { return *panel_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return agent_->pid(); }
  const std::string& home() const { return home_.path(); }

 private:
  TempHome home_;
  std::unique_ptr<devpanel::Panel> panel_;
  const std::string token_ = "flood-token";
  std::unique_ptr<Agent> agent_;
  bool linked_ = false;
};

// Samples a process's threads on a thread of its own until it goes: the most it had at once,
// and the most at once of those it started after the Sampler was made.
class Sampler {
 public:
  explicit Sampler(pid_t pid);
  ~Sampler();
  long MostThreads() const { return most_.load(); }
  long MostStarted() const { return mostStarted_.load(); }
  // The threads it has now that it started after the Sampler was made.
  long Started() const;

 private:
  const pid_t pid_;
  const std::set<pid_t> before_;  // its threads when the Sampler was made
  std::atomic<bool> stop_{false};
  std::atomic<long> most_{0};
  std::atomic<long> mostStarted_{0};
  std::thread thread_;
};

// The longest the panel leaves the agent's messages unread: well within the agent's limit for
// one write, past which it gives the connection up, and the replies still unsent with it.
inline constexpr std::chrono::milliseconds kMostUnread =
    std::chrono::duration_cast<std::chrono::milliseconds>(PanelTimings{}.writeLimit) / 2;

struct FloodOutcome {
  size_t sent = 0;
  bool stalled = false;                  // `stalled` held before the panel read again
  size_t answered = 0;                   // requests with exactly one reply
  size_t twice = 0;                      // requests answered more than once
  std::map<std::string, size_t> errors;  // the errors of the replies, by text
};

// Sends `n` requests of `op` with `args` while the panel does not read, and waits until
// `stalled` holds (the agent has done what it can without the panel), but no longer than
// kMostUnread; then lets the panel read and waits up to `limit` for every reply.
FloodOutcome flood(LinkedAgent& a, size_t n, const std::string& op, const Json& args,
                   const std::function<bool()>& stalled, std::chrono::milliseconds limit);

}  // namespace zelk::testing

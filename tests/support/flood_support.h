// The real `zelk -headless` in a temporary HOME, linked to the development panel in this
// process, and a flood of requests against it: what a hostile panel does. For the tests and
// the benchmark of the agent's bounds.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "devpanel.h"
#include "link_support.h"
#include "proc_status.h"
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

// Samples a process's threads and memory on a thread of its own until it goes.
class Sampler {
 public:
  explicit Sampler(pid_t pid);
  ~Sampler();
  long MostThreads() const { return most_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> most_{0};
  std::thread thread_;
};

struct FloodOutcome {
  size_t sent = 0;
  bool stalled = false;                  // `stalled` held before the panel read again
  size_t answered = 0;                   // requests with exactly one reply
  size_t twice = 0;                      // requests answered more than once
  std::map<std::string, size_t> errors;  // the errors of the replies, by text
};

// Sends `n` requests of `op` with `args` while the panel does not read, and waits up to
// `limit` until `stalled` holds (the agent has done what it can without the panel); then
// lets the panel read and waits up to `limit` again for every reply.
FloodOutcome flood(LinkedAgent& a, size_t n, const std::string& op, const Json& args,
                   const std::function<bool()>& stalled, std::chrono::milliseconds limit);

}  // namespace zelk::testing

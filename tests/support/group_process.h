// A script run as a person runs it from a terminal: under /bin/bash, leading a process group
// of its own (what it starts in the background stays in it), with SIGINT and SIGTERM at their
// defaults whatever the test inherited, and its standard output read line by line. Signals go
// to the whole group, as Ctrl-C does; whatever of the group is left at the end is killed, so a
// script that fails to stop cannot hold the test.
//
// Not thread-safe unless a member says so; each test owns its processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testing {

class GroupProcess {
 public:
  // `script` is bash's -c text; `env` entries (NAME=value) are added to the test's own
  // environment, replacing variables of the same name.
  GroupProcess(const std::string& script, const std::vector<std::string>& env = {});
  ~GroupProcess();
  GroupProcess(const GroupProcess&) = delete;
  GroupProcess& operator=(const GroupProcess&) = delete;

  // Waits for a line that begins with `prefix` at or after index `from`; returns it, or none
  // on time-out or at the end of the output. Safe from any thread.
  std::optional<std::string> WaitLine(const std::string& prefix, std::chrono::milliseconds timeout,
                                      size_t from = 0);
  // The index of the first line that begins with `prefix`, or none.
  std::optional<size_t> IndexOf(const std::string& prefix) const;
  // Waits until the output so far holds `text`; false on time-out or at its end.
  bool WaitOutput(const std::string& text, std::chrono::milliseconds timeout);
  std::vector<std::string> Lines() const;
  // The whole output so far, line ends included.
  std::string Output() const;

  // Sends `sig` to the group.
  void Signal(int sig);
  // Waits up to `timeout` for the script to end and its output to close; its exit status,
  // -1 when a signal ended it, none on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;      // guarded by mu_
  bool closed_ = false;  // guarded by mu_: the output reached its end
  std::optional<int> status_;
};

}  // namespace zelk::testing

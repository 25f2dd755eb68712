// Helpers for the tests of the App and the program: an App made in the current HOME
// (temp_home.h), a recorder of its printed lines, its run loop on a thread, and the real
// `zelk -headless` as a child process whose standard output lines a test can wait for.
//
// Not thread-safe unless a member says so; each test owns its helpers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "protocol/platform_texts.h"

namespace zelk::testing {

// An App with its settings in the current HOME's data directory, talking to `server`.
std::unique_ptr<App> makeApp(const std::string& server, Timings t = {}, bool access = false,
                             const std::string& token = "", bool insecure = false);

// Timings shrunk for tests: back-off 50 ms..., pair retry 200 ms, claims every 50 ms.
Timings fastTimings();

// The error a request is answered with while agents' access is off.
inline constexpr std::string_view kAccessOffRefusal = kPlatformTexts.accessRefusal;

// Collects the lines the headless printers make of the App's state changes, opened URLs and
// notices.
class Recorder {
 public:
  explicit Recorder(App& app);
  std::vector<std::string> Lines() const;
  // Waits for a line that begins with `prefix` at or after index `from`; returns it.
  std::optional<std::string> WaitLine(const std::string& prefix, std::chrono::milliseconds timeout,
                                      size_t from = 0);
  size_t Count() const;

 private:
  void add(std::string line);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The App's Run on a thread of its own, stopped (context cancelled, joined) by Stop or the
// destructor.
class Running {
 public:
  explicit Running(App& app);
  ~Running();
  void Stop();

 private:
  ContextPtr ctx_;
  std::thread thread_;
};

// The real program with `args`, HOME set to `home`, standard output read line by line.
// `program` runs a test's own helper instead; with `input`, the child's standard input is a
// pipe the test writes to (Input()), else it is the test's own.
class Agent {
 public:
  Agent(const std::string& home, const std::vector<std::string>& args,
        const std::vector<std::string>& extraEnv = {}, const std::string& program = ZELK_BINARY,
        bool input = false);
  ~Agent();
  // The write end of the child's standard input; -1 without one.
  int Input() const { return inFd_; }
  // Closes it: the child reads the end of its input.
  void CloseInput();
  // Waits up to `timeout` for the child to end; its wait status (for WIFSIGNALED and the
  // like), or none when it still runs.
  std::optional<int> WaitStatus(std::chrono::milliseconds timeout);
  std::vector<std::string> Lines() const;
  std::optional<std::string> WaitLine(const std::string& prefix, std::chrono::milliseconds timeout,
                                      size_t from = 0);
  size_t Count() const;
  // SIGINT, then waits for the exit; returns the exit status (-1 when it had to be killed).
  int Interrupt(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int inFd_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace zelk::testing

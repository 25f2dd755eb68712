// A test program of ours run as a child that reads commands (JSON lines) on its input and
// writes what it sees as JSON lines ({"ev": ...}), read here line by line. Every wait ends on
// a line the program writes; the limit only turns a program that never answers into a
// failure. The program ends at the end of its input, when the object goes.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelk::testing {

class LineClient {
 public:
  // Starts `path` with `args` and this process's environment with `env`'s entries in place of
  // those of the same names, and waits for its "ready" line, which it gives. Errors: it could
  // not start, or ended or fell silent first.
  static Result<std::unique_ptr<LineClient>> Start(const std::string& path,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& env);
  virtual ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  pid_t pid() const { return pid_; }
  // The program's "ready" line.
  const Json& ready() const { return ready_; }

  // Sends one command ({"cmd": ...}).
  void Send(const Json& cmd);
  // The first line from the `from`-th on that `pred` accepts; none when the program ends or
  // stays silent for 20 s.
  std::optional<Json> WaitFor(const std::function<bool(const Json&)>& pred, size_t from = 0);
  std::optional<Json> WaitFor(const std::string& ev, size_t from = 0);
  // Every event the program had when this was called, from the `from`-th line on ("sync",
  // then its answer "synced").
  std::vector<Json> Sync(size_t from = 0);
  // How many lines have come so far.
  size_t Count() const;
  // The lines from the `from`-th on whose "ev" is `ev`.
  std::vector<Json> Events(const std::string& ev, size_t from = 0) const;

 protected:
  LineClient() = default;
  Result<void> start(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env);

 private:
  void read();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  Json ready_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  bool ended_ = false;
};

}  // namespace zelk::testing

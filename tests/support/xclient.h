// The test client (xclient_main.cpp) on a private X display: started with its windows, ready
// once it has drawn them all, and read line by line. Every wait ends on a line the client
// writes; the limit only turns a client that never answers into a failure.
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

class XClient {
 public:
  struct Window {
    std::string name;
    int x = 0, y = 0, w = 200, h = 150;
    std::string title = "";  // the name when empty
    // The title's type ("STRING", "COMPOUND_TEXT", "UTF8_STRING"), set as WM_NAME alone; when
    // empty, _NET_WM_NAME and WM_NAME carry it as UTF-8.
    std::string titleType = "";
    // WM_CLASS's class (in Latin-1) when given, and then no _NET_WM_PID, so that it names the
    // program; else "ZelkXClient" beside the process id.
    std::string wmClass = "";
  };

  // Starts the client on `display` and waits for its "ready". Errors: it could not start, or
  // ended or fell silent first.
  static Result<std::unique_ptr<XClient>> Start(const std::string& display,
                                                const std::vector<Window>& windows);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The X id of the window named `name`.
  uint64_t id(const std::string& name) const;
  pid_t pid() const { return pid_; }

  // Sends one command ({"cmd": ...}).
  void Send(const Json& cmd);
  // The first line from the `from`-th on that `pred` accepts; none when the client ends or
  // stays silent for 20 s.
  std::optional<Json> WaitFor(const std::function<bool(const Json&)>& pred, size_t from = 0);
  std::optional<Json> WaitFor(const std::string& ev, size_t from = 0);
  // Every event the server had for the client when this was called, from the `from`-th line
  // on ("sync", then its answer).
  std::vector<Json> Sync(size_t from = 0);
  // How many lines have come so far.
  size_t Count() const;
  // The lines from the `from`-th on whose "ev" is `ev`.
  std::vector<Json> Events(const std::string& ev, size_t from = 0) const;

 private:
  XClient() = default;
  void read();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  Json ids_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  bool ended_ = false;
};

}  // namespace zelk::testing

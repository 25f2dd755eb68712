// The central object: settings, journal, operations and transport; the live state the front
// ends show; the callbacks through which they learn of changes; and the run loop that pairs
// when no token is stored and otherwise keeps the link alive.
//
// Threads: any task may call any public method. `mu_` guards the marked fields. No callback
// is ever called while `mu_` is held, and `mu_` is taken before Config's lock, never after.
// The front end sets the callbacks after NewApp and before Run and never changes them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/version.h"
#include "net/transport.h"
#include "ops/ops.h"
#include "protocol/errors.h"
#include "protocol/latest.h"
#include "protocol/message.h"
#include "protocol/notice.h"
#include "protocol/timings.h"
#include "store/config.h"
#include "store/journal.h"

namespace zelk {

// What the front ends show.
struct StatusView {
  bool Online = false;
  bool AccessOn = false;
  bool Busy = false;
  bool Paired = false;
  std::string PairCode;
  std::string Text;
  std::string LastAct;
  std::string NewVersion;
  std::string Updating;
  bool AutoUpdate = false;
};

// Sends one message on the current link.
using SendFn = std::function<Result<void>(const Json&)>;

// How pairing ended: whether the pairing page was opened, and the error (none on success).
struct PairOutcome {
  bool opened = false;
  std::optional<Error> error;
};

class App {
 public:
  App(std::unique_ptr<Config> cfg, bool insecure, Timings timings);
  ~App();

  StatusView Status() EXCLUDES(mu_);
  void SetAccess(bool on, const std::string& detail) EXCLUDES(mu_);
  void Repair();
  bool Working() const { return inflight.load() > 0; }
  void kickUpdate() { updKick.Signal(); }
  // The panel address for a route of its pages: Server without trailing "/", "/", hash.
  std::string PanelURL(const std::string& hash) const;
  // Drives the panel connection until ctx ends.
  void Run(const ContextPtr& ctx);

  void setOnline(bool online, const std::string& problem) EXCLUDES(mu_);
  void setUpdating(const std::string& version) EXCLUDES(mu_);
  void accessFromPanel(const std::string& who);
  void noteAct(const std::string& who, const std::string& what, const std::string& detail)
      EXCLUDES(mu_);
  void changed();

  // Link (link.cpp): reconnect loop, one connection, the greeting, one request.
  void runLink(const ContextPtr& ctx);
  std::optional<Error> session(const ContextPtr& ctx);
  Json hello();
  void handle(const ContextPtr& ctx, const request& r, const SendFn& send);

  // Pairing (pair.cpp).
  PairOutcome pair(const ContextPtr& ctx, bool openPage);
  // POSTs `body` as JSON to Server + path and decodes the answer.
  Result<Json> post(const ContextPtr& ctx, const std::string& path, const Json& body);

  // Updates (update.cpp).
  void gotLatest(const Latest& l);
  void SetAutoUpdate(bool on);
  std::pair<bool, std::string> autoReady(Clock::time_point now);
  void updateLoop(const ContextPtr& ctx);
  // The message to show (may be empty), or the error.
  Result<std::string> CheckUpdate(const ContextPtr& ctx,
                                  const std::function<bool(const std::string&)>& confirm);
  bool canSelfUpdate();
  Result<void> applyUpdate(const ContextPtr& ctx, const Latest& l);
  Result<void> updateMac(const ContextPtr& ctx, const Latest& l);

  // Owned parts, shared by every task.
  const std::unique_ptr<Config> cfg;
  const std::unique_ptr<Journal> journal;
  const std::unique_ptr<Ops> ops;
  const std::unique_ptr<Transport> client;
  const Timings timings;
  const bool insecure;

  SignalQueue repair;
  SignalQueue updKick;
  const Clock::time_point started;
  std::atomic<int32_t> inflight{0};

  // Callbacks: set by the front end before Run.
  std::function<void()> onChange = [] {};
  std::function<void(const std::string&)> openURL = [](const std::string&) {};
  std::function<void(const Notice&)> notify = [](const Notice&) {};
  std::function<bool()> windowOpen = [] { return false; };
  std::function<std::string()> diag;  // none in headless mode
  std::shared_ptr<Event> diagDone;    // none in headless mode
  std::once_flag diagOnce;
  // Desktop mode: queues the quit after a finished update; none in headless mode.
  std::function<void()> quitAfterUpdate;

  Mutex mu_;
  bool online_ GUARDED_BY(mu_) = false;
  std::string problem_ GUARDED_BY(mu_);
  std::string pairCode_ GUARDED_BY(mu_);
  std::string lastAct_ GUARDED_BY(mu_);
  Clock::time_point busyUntil_ GUARDED_BY(mu_);
  bool pairing_ GUARDED_BY(mu_) = false;
  Latest latest_ GUARDED_BY(mu_);
  std::string updating_ GUARDED_BY(mu_);
  std::shared_ptr<Slot<Latest>> checkCh_ GUARDED_BY(mu_);
  SendFn send_ GUARDED_BY(mu_);

  Mutex updateLock_;  // one installation at a time, only ever tried without waiting

  // Tasks started on the App's behalf; declared last so they end before anything they use.
  TaskGroup tasks;
};

std::unique_ptr<App> NewApp(std::unique_ptr<Config> cfg, bool insecure, Timings timings = {});

}  // namespace zelk

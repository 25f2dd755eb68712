// The central object: it owns the settings, journal, operations and transport, and the link,
// pairing and updater that share them; it keeps the state the front ends show, the callbacks
// through which they learn of changes, and the run loop that pairs when no token is stored
// and otherwise keeps the link alive.
//
// The App is the host of its three parts: it implements LinkHost, PairingHost and
// UpdaterHost, whose methods are private here and reached through those interfaces.
// Threads: any task may call any public method. The front end sets the callbacks after
// NewApp and before Run and never changes them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/timings.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "link/link.h"
#include "net/transport.h"
#include "ops/ops.h"
#include "pair/pairing.h"
#include "protocol/latest.h"
#include "protocol/notice.h"
#include "protocol/pc_facts.h"
#include "protocol/send.h"
#include "store/config.h"
#include "store/journal.h"
#include "update/updater.h"

namespace zelk {

// What the front ends show.
struct StatusView {
  bool Online = false;
  bool AccessOn = false;
  bool Busy = false;
  bool Paired = false;
  std::string PairCode{};
  std::string Text{};
  std::string LastAct{};
  std::string NewVersion{};
  std::string Updating{};
  bool AutoUpdate = false;
};

class App : public LinkHost, public PairingHost, public UpdaterHost {
 public:
  App(std::unique_ptr<Config> cfg, bool insecure, Timings timings);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StatusView Status() EXCLUDES(mu_);
  // The person's or the panel's switch of access for agents: saved, journaled with `detail`,
  // told to the panel while a link is up.
  void SetAccess(bool on, const std::string& detail) EXCLUDES(mu_);
  // The person's switch of automatic updates: saved; switching on wakes the schedule.
  void SetAutoUpdate(bool on);
  // Forgets the pairing and pairs again: a running link stops, a running pairing restarts.
  void Repair();
  // Whether an agent's request is being handled.
  bool Working() const { return link_->Working(); }
  // Wakes the update schedule; never waits.
  void kickUpdate() { updater_->Kick(); }
  // The manual update check (Updater::Check).
  Result<std::string> CheckUpdate(const ContextPtr& ctx,
                                  const std::function<bool(const std::string&)>& confirm) {
    return updater_->Check(ctx, confirm);
  }
  // The panel address for a route of its pages: Server without trailing "/", "/", hash.
  std::string PanelURL(const std::string& hash) const;
  // Drives the panel connection until ctx ends; beside it runs the update schedule and,
  // when this is the installed copy, the removal of replaced bundles after
  // timings.cleanupDelay (for every front end: none starts its own). Returns once every task
  // it started, the link's among them, has ended.
  void Run(const ContextPtr& ctx);

  Config& config() { return *cfg_; }
  // The HTTP client every exchange with the panel shares, and the durations in force.
  Transport& transport() { return *client_; }
  Journal& journal() { return *journal_; }
  const Timings& timings() const { return timings_; }
  // Where the crash watcher's reports go: this App's panel, token and transport.
  DiagPeer diagPeer() { return {*cfg_, *client_, timings_.http}; }
  Link& link() { return *link_; }
  Pairing& pairing() { return *pairing_; }
  Updater& updater() { return *updater_; }

  // Callbacks: set by the front end before Run.
  std::function<void()> onChange = [] {};
  std::function<void(const std::string&)> openURL = [](const std::string&) {};
  std::function<void(const Notice&)> notify = [](const Notice&) {};
  std::function<bool()> windowOpen = [] { return false; };
  std::function<std::string()> diag;  // none in headless mode
  std::shared_ptr<Event> diagDone;    // none in headless mode
  // Desktop mode: queues the quit after a finished update; none in headless mode.
  std::function<void()> quitAfterUpdate;

 private:
  // How a link phase of the run loop ended.
  enum class linkEnd { unlinked, repair, stopped };
  linkEnd keepLinked(const ContextPtr& ctx);
  void changed();
  void saveSettings();

  // LinkHost.
  void ShowOnline(bool online, const std::string& problem) override EXCLUDES(mu_);
  void NoteAct(const std::string& who, const std::string& what, const std::string& detail) override
      EXCLUDES(mu_);
  void AccessFromPanel(bool on, const std::string& who) override;
  void Offered(const Latest& offer) override;
  void Notify(const Notice& notice) override;
  void ForgetPairing() override;
  std::string DiagnosticReport() override;
  void DiagnosticDone() override;
  // PairingHost.
  void ShowPairCode(const std::string& code) override EXCLUDES(mu_);
  void OpenPairPage(const std::string& url) override;
  PcFacts Facts() override;
  // UpdaterHost.
  SendFn PanelLink() override;
  bool AgentsWorking() override;
  bool WindowOpen() override;
  void OfferChanged() override;
  void ShowUpdating(const std::string& version) override EXCLUDES(mu_);
  void QuitAfterUpdate() override;

  // Owned parts, shared by every task.
  const std::unique_ptr<Config> cfg_;
  const std::unique_ptr<Journal> journal_;
  const std::unique_ptr<Ops> ops_;
  const std::unique_ptr<Transport> client_;
  const Timings timings_;

  // Lock order: mu_ before Config's lock (Status reads the settings under it), never after.
  // No callback, and no call into the link, pairing or updater, while mu_ is held.
  Mutex mu_;
  bool online_ GUARDED_BY(mu_) = false;
  std::string problem_ GUARDED_BY(mu_);
  std::string pairCode_ GUARDED_BY(mu_);
  std::string lastAct_ GUARDED_BY(mu_);
  Clock::time_point busyUntil_ GUARDED_BY(mu_);
  std::string updating_ GUARDED_BY(mu_);
  ContextPtr linkCtx_ GUARDED_BY(mu_);  // the running link phase's, for Repair

  SignalQueue repair_;  // the person asked to pair again

  std::unique_ptr<Pairing> pairing_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<Link> link_;

  // Tasks started on the App's behalf: the update schedule, the notice when the panel
  // turned access on.
  TaskGroup tasks_;
};

std::unique_ptr<App> NewApp(std::unique_ptr<Config> cfg, bool insecure, Timings timings = {});

}  // namespace zelk

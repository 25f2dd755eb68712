// Updates as the program runs them: the panel's offer, the automatic schedule, the manual
// check and one installation at a time. The file work is in update.h.
//
// What the updater needs from the rest of the program is UpdaterHost; the App implements it.
// Threads: every method may be called from any task. `mu_` guards the offer and the waiting
// check; no host method is called while it is held. `installing_` is only ever tried
// without waiting, so a second installation returns at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "net/transport.h"
#include "protocol/latest.h"
#include "protocol/send.h"
#include "protocol/timings.h"
#include "store/config.h"
#include "store/journal.h"

namespace zelk {

// The updater's side of the program. Methods may be called from any task.
class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;
  // The send function of the link now up; empty while there is none.
  virtual SendFn PanelLink() = 0;
  // Whether an agent's request is being handled.
  virtual bool AgentsWorking() = 0;
  // Whether the panel window is open.
  virtual bool WindowOpen() = 0;
  // The offer changed (Offer() tells it).
  virtual void OfferChanged() = 0;
  // The version being installed; "" when the installation failed.
  virtual void ShowUpdating(const std::string& version) = 0;
  // The new copy is installed and started: in desktop mode, end this one.
  virtual void QuitAfterUpdate() = 0;
};

class Updater {
 public:
  Updater(Config& cfg, Journal& journal, Transport& transport, const PanelTimings& timings,
          UpdaterHost& host)
      : cfg_(cfg),
        journal_(journal),
        transport_(transport),
        timings_(timings),
        host_(host),
        started_(Clock::now()) {}

  // Records the panel's offer (the empty one withdraws it), hands it to a waiting manual
  // check, wakes the schedule and reports the change. Never waits.
  void Offered(const Latest& offer) EXCLUDES(mu_);
  // The offer last recorded; empty when none (or when the last automatic try of it failed).
  Latest Offer() const EXCLUDES(mu_);
  // Wakes the schedule; never waits, and kicks while one is pending are one.
  void Kick() { kick_.Signal(); }

  // Whether an automatic installation may start at `now`, else why not: "обновление
  // вручную", "агент работает", or "окно открыто" (only once timings.windowGrace has passed
  // since the updater was made).
  std::pair<bool, std::string> AutoReady(Clock::time_point now);
  // When the updater was made.
  Clock::time_point Started() const { return started_; }
  // Whether this copy may replace itself: it runs from a bundle, and that is the installed one.
  bool CanSelfUpdate();

  // The schedule, until `ctx` ends: on every tick (timings.updateTick) and kick, installs the
  // offer when it counts, this copy may replace itself and AutoReady says so, and it is newer
  // than what this process has installed already (a process that goes on running after an
  // installation, headless say, still runs the old version). A failure is journaled as
  // "обновление не удалось" and the offer forgotten, unless a new one came.
  void RunSchedule(const ContextPtr& ctx) EXCLUDES(mu_);

  // The manual check: asks the panel over the link for its offer and installs it at once,
  // asking `confirm` (when given) first while an agent works. Returns the message to show
  // ("" for none) or the error: "нет связи с панелью", the send's error, "панель не
  // ответила" after timings.checkWait, the context's error, "обновление ставится только у
  // установленной программы", or the installation's error.
  Result<std::string> Check(const ContextPtr& ctx,
                            const std::function<bool(const std::string&)>& confirm) EXCLUDES(mu_);

  // Installs `offer`: download with its checksum, unpacking, the swap of the installed
  // bundle, the restart through "open", then QuitAfterUpdate. Shows the version as being
  // installed meanwhile (cleared again on failure). Returns at once without error while
  // another installation runs; otherwise the first failure.
  Result<void> Install(const ContextPtr& ctx, const Latest& offer) EXCLUDES(mu_);

 private:
  Result<void> installPackage(const ContextPtr& ctx, const Latest& offer);
  // Whether this process has installed the offer's version, or a newer one, already.
  bool installedAlready(const Latest& offer) const EXCLUDES(mu_);

  Config& cfg_;
  Journal& journal_;
  Transport& transport_;
  const PanelTimings timings_;
  UpdaterHost& host_;
  const Clock::time_point started_;

  SignalQueue kick_;
  Mutex installing_;  // one installation at a time

  mutable Mutex mu_;
  Latest offer_ GUARDED_BY(mu_);
  // The waiting manual check's answer, taken by the next offer.
  std::shared_ptr<Slot<Latest>> checkAnswer_ GUARDED_BY(mu_);
  // The newest version this process has installed; empty when none.
  std::string installed_ GUARDED_BY(mu_);
};

}  // namespace zelk

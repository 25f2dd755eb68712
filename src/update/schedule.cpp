// The panel's offer and the automatic schedule.
#include "update/updater.h"

#include <algorithm>

#include "base/version.h"
#include "platform/app_paths.h"
#include "update/update.h"

namespace zelk {

void Updater::Offered(const Latest& offer) {
  std::shared_ptr<Slot<Latest>> waiter;
  {
    MutexLock l(mu_);
    offer_ = offer;
    waiter = std::move(checkAnswer_);
    checkAnswer_.reset();
  }
  // The waiter's slot has room for one and TryPut never blocks, so the link's reader is
  // never held up, even by a check that has already given up.
  if (waiter) waiter->TryPut(offer);
  Kick();
  host_.OfferChanged();
}

Latest Updater::Offer() const {
  MutexLock l(mu_);
  return offer_;
}

std::pair<bool, std::string> Updater::AutoReady(Clock::time_point now) {
  if (cfg_.NoUpdate()) return {false, "обновление вручную"};
  if (host_.AgentsWorking()) return {false, "агент работает"};
  // Right after start the window opens by itself; it holds updates back only later.
  if (now - started_ > timings_.windowGrace && host_.WindowOpen()) return {false, "окно открыто"};
  return {true, ""};
}

bool Updater::installedAlready(const Latest& offer) const {
  MutexLock l(mu_);
  return !installed_.empty() && !newer(offer.Version, installed_);
}

bool Updater::CanSelfUpdate() { return !bundlePath().empty() && runningInstalled(); }

void Updater::RunSchedule(const ContextPtr& ctx) {
  const Duration tick = timings_.updateTick;
  // A ticker: ticks fall on start + k*tick; ticks missed while busy collapse into one.
  Clock::time_point next = Clock::now() + tick;
  for (;;) {
    Duration wait = std::max(Duration::zero(), next - Clock::now());
    int first = WaitFirst({ctx.get(), &kick_}, wait);
    if (first == 0) return;
    if (first == -1) {
      Clock::time_point now = Clock::now();
      while (next <= now) next += tick;
    }

    const Latest offer = Offer();
    if (!offerCounts(offer, version) || !CanSelfUpdate() || !AutoReady(Clock::now()).first ||
        installedAlready(offer)) {
      continue;
    }
    auto r = Install(ctx, offer);
    if (r) continue;
    journal_.Add("ПК", "обновление не удалось", r.error().Text());
    {
      // Forget the failed offer, unless a new one arrived meanwhile: it gets its own try.
      MutexLock l(mu_);
      if (offer_ == offer) offer_ = Latest{};
    }
    host_.OfferChanged();
  }
}

}  // namespace zelk

// The App's side of update offers: recording them, the automatic schedule and the manual
// check. The installation itself is in update_install.cpp.
#include "app/app.h"

#include <algorithm>

#include "update/update.h"

namespace zelk {

void App::gotLatest(const Latest& l) {
  std::shared_ptr<Slot<Latest>> waiter;
  {
    MutexLock lock(mu_);
    latest_ = l;
    waiter = std::move(checkCh_);
    checkCh_.reset();
  }
  // The waiter's slot has room for one and TryPut never blocks, so the link's reader is
  // never held up, even by a check that has already given up.
  if (waiter) waiter->TryPut(l);
  kickUpdate();
  changed();
}

void App::SetAutoUpdate(bool on) {
  cfg->SetNoUpdate(!on);
  (void)cfg->Save();
  if (on) kickUpdate();
  changed();
}

std::pair<bool, std::string> App::autoReady(Clock::time_point now) {
  if (cfg->NoUpdate()) return {false, "обновление вручную"};
  if (inflight.load() > 0) return {false, "агент работает"};
  // Right after start the window opens by itself; it holds updates back only later.
  if (now - started > timings.windowGrace && windowOpen()) return {false, "окно открыто"};
  return {true, ""};
}

bool App::canSelfUpdate() { return !bundlePath().empty() && runningInstalled(); }

void App::updateLoop(const ContextPtr& ctx) {
  const Duration tick = timings.updateTick;
  // A ticker: ticks fall on start + k*tick; ticks missed while busy collapse into one.
  Clock::time_point next = Clock::now() + tick;
  for (;;) {
    Duration wait = std::max(Duration::zero(), next - Clock::now());
    int first = WaitFirst({ctx.get(), &updKick}, wait);
    if (first == 0) return;
    if (first == -1) {
      Clock::time_point now = Clock::now();
      while (next <= now) next += tick;
    }

    Latest offer;
    {
      MutexLock lock(mu_);
      offer = latest_;
    }
    if (!offerCounts(offer, version) || !canSelfUpdate() || !autoReady(Clock::now()).first) {
      continue;
    }
    auto r = applyUpdate(ctx, offer);
    if (r) continue;
    journal->Add("ПК", "обновление не удалось", r.error().Text());
    {
      // Forget the failed offer, unless a new one arrived meanwhile: it gets its own try.
      MutexLock lock(mu_);
      if (latest_ == offer) latest_ = Latest{};
    }
    changed();
  }
}

Result<std::string> App::CheckUpdate(const ContextPtr& ctx,
                                     const std::function<bool(const std::string&)>& confirm) {
  auto answer = std::make_shared<Slot<Latest>>();
  SendFn send;
  {
    MutexLock lock(mu_);
    send = send_;
    if (send) checkCh_ = answer;  // a newer check replaces an older waiter
  }
  if (!send) return Fail("нет связи с панелью");
  if (auto r = send(Json{{"t", "check"}}); !r) return Fail(r.error());

  int first = WaitFirst({ctx.get(), answer.get()}, timings.checkWait);
  if (first == 0) return Fail(ctx->Err().value_or(errCanceled));
  if (first == -1) {
    MutexLock lock(mu_);
    if (checkCh_ == answer) checkCh_.reset();
    return Fail("панель не ответила");
  }
  Latest offer = answer->TryTake().value_or(Latest{});

  if (!offerCounts(offer, version)) {
    return std::string("Стоит последняя версия, ") + version + ".";
  }
  if (!canSelfUpdate()) return Fail("обновление ставится только у установленной программы");
  if (Working() && confirm && !confirm(offer.Version)) return std::string();
  if (auto r = applyUpdate(ctx, offer); !r) return Fail(r.error());
  return std::string();
}

}  // namespace zelk

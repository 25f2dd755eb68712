// The manual check: the panel answers "check" with "latest", which Offered hands over.
#include "update/updater.h"

#include "base/version.h"

namespace zelk {

Result<std::string> Updater::Check(const ContextPtr& ctx,
                                   const std::function<bool(const std::string&)>& confirm) {
  const SendFn send = host_.PanelLink();
  if (!send) return Fail("нет связи с панелью");
  // Registered before the request is sent, so that even an immediate answer finds its waiter.
  auto answer = std::make_shared<Slot<Latest>>();
  {
    MutexLock l(mu_);
    checkAnswer_ = answer;  // a newer check replaces an older waiter
  }
  if (auto r = send(Json{{"t", "check"}}); !r) return Fail(r.error());

  // The result is the index in the list: 0 when ctx ended, 1 for an answer, -1 once checkWait has
  // passed.
  int first = WaitFirst({ctx.get(), answer.get()}, timings_.checkWait);
  if (first == 0) return Fail(ctx->Err().value_or(errCanceled));
  if (first == -1) {
    MutexLock l(mu_);
    // A newer check may have put its own slot here, which must stay.
    if (checkAnswer_ == answer) checkAnswer_.reset();
    return Fail("панель не ответила");
  }
  // An empty slot gives an empty offer, which does not count and so reads as up to date.
  const Latest offer = answer->TryTake().value_or(Latest{});

  if (!offerCounts(offer, version)) {
    return std::string("Стоит последняя версия, ") + version + ".";
  }
  if (!CanSelfUpdate()) return Fail("обновление ставится только у установленной программы");
  // A refusal returns the same empty text as an installation that succeeded.
  if (host_.AgentsWorking() && confirm && !confirm(offer.Version)) return std::string();
  if (auto r = Install(ctx, offer); !r) return Fail(r.error());
  return std::string();
}

}  // namespace zelk

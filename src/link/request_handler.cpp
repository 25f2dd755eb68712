#include "link/request_handler.h"

#include "base/cleanup.h"
#include "link/request_runner.h"
#include "protocol/platform_texts.h"
#include "protocol/summary.h"
#include "protocol/vocabulary.h"

namespace zelk {

std::string RequestHandler::busyText() {
  return "ПК занят: " + std::to_string(requestRunner::kQueued) +
         " запросов уже ждут очереди, этот не выполнен. Повторите его, когда придут ответы на "
         "прежние.";
}

void RequestHandler::Busy(const request& r, const SendFn& send) {
  (void)send(Json{{"t", "res"}, {"id", r.ID}, {"ok", false}, {"error", busyText()}});
}

void RequestHandler::Handle(const ContextPtr& ctx, const request& r, const OpEntry* op,
                            const SendFn& send) {
  Json reply = {{"t", "res"}, {"id", r.ID}};
  const OpFlags flags = op ? op->def.flags : OpFlags{};
  if (!flags.ungated && !cfg_.Access()) {
    reply["ok"] = false;
    reply["error"] = std::string(kPlatformTexts.accessRefusal);
    (void)send(reply);  // nothing was done, so a refusal that is not sent needs no note
    return;
  }
  static const Json& noArgs = *new Json(Json::object());  // never destroyed, as the tasks
  const Json& args = r.Args && r.Args->is_object() ? *r.Args : noArgs;
  inflight_.fetch_add(1);
  Cleanup countedOut([this] { inflight_.fetch_sub(1); });

  if (!flags.unjournaled) noteAct_(r.Who, r.Op, summary(r.Op, args));

  Result<Json> out = Fail("операция не выполнена");
  Result<ReplyBudget::Hold> room =
      budget_.Reserve(ctx, op ? ReplyBudget::Estimate(op->def, args) : 0);
  try {
    if (!room) {
      out = Fail(room.error());
    } else {
      out = op ? ops_.Do(ctx, *op, args) : Fail(unknownOpText(r.Op));
    }
  } catch (const std::exception& e) {
    // Ops reports errors as values; this only keeps the promise of one reply per request.
    out = Fail(std::string("внутренняя ошибка: ") + e.what());
  }
  if (out) {
    reply["ok"] = true;
    reply["result"] = std::move(*out);
  } else {
    reply["ok"] = false;
    reply["error"] = out.error().Text();
  }
  if (auto sent = send(reply); !sent) journal_.Add("ПК", "ответ не отправлен", sent.error().Text());
  reply = nullptr;  // its bytes go before its room in the budget does
}

}  // namespace zelk

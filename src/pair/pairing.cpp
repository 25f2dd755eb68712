#include "pair/pairing.h"

#include "base/cleanup.h"
#include "base/version.h"
#include "pair/post.h"
#include "protocol/errors.h"
#include "protocol/panel_url.h"

namespace zelk {

namespace {

// The decoded reply of a post, or the first failure of either step.
template <typename T>
Result<T> decoded(const Result<Json>& v, Result<T> (*decode)(const Json&)) {
  if (!v) return Fail(v.error());
  return decode(*v);
}

}  // namespace

Result<Json> Pairing::post(const ContextPtr& ctx, const std::string& path, const Json& body) {
  return PostJson(transport_, ctx, cfg_.Server() + path, body, timings_.http);
}

PairOutcome Pairing::Pair(const ContextPtr& ctx, bool openPage) {
  {
    MutexLock l(mu_);
    if (inProgress_) return {false, Error("привязка уже идёт")};
    inProgress_ = true;
  }
  // Set up only after the mark is taken, so a refused second call neither clears the mark nor
  // hides the running attempt's code. The lock is released before the host is called.
  Cleanup ended([this] {
    {
      MutexLock l(mu_);
      inProgress_ = false;
    }
    host_.ShowPairCode("");
  });

  Result<pairStartReply> start = requestCode(ctx);
  if (!start) return {false, start.error()};
  host_.ShowPairCode(start->Code);
  bool opened = false;
  if (openPage) {
    host_.OpenPairPage(panelURL(cfg_.Server(), "#/computers?pair=" + start->Code));
    opened = true;
  }
  return {opened, pollClaims(ctx, *start)};
}

Result<pairStartReply> Pairing::requestCode(const ContextPtr& ctx) {
  const PcFacts facts = host_.Facts();
  Json body = {{"name", facts.name},
               {"os", facts.os},
               {"machine", facts.machine},
               {"winuser", facts.winuser},
               {"version", version}};
  Result<pairStartReply> start = decoded(post(ctx, "/api/pcs/pair/start", body), decodeStart);
  if (!start) return Fail(start.error().Wrap("панель недоступна: "));
  if (!start->OK) return Fail(start->Error);
  return start;
}

std::optional<Error> Pairing::pollClaims(const ContextPtr& ctx, const pairStartReply& start) {
  const Clock::time_point deadline = Clock::now() + codeLifetime(start, timings_.pairDefaultTTL);
  const Json claimBody = {{"code", start.Code}, {"secret", start.Secret}};
  while (Clock::now() < deadline) {
    // The wait comes before each claim, the first included. Index 0 is the context and 1 the
    // restart request; any other result means the interval has passed.
    int first = WaitFirst({ctx.get(), &restart_}, timings_.claimEvery);
    if (first == 0) return ctx->Err().value_or(errCanceled);
    if (first == 1) return errPairRestarted;
    Result<pairClaimReply> claim =
        decoded(post(ctx, "/api/pcs/pair/claim", claimBody), decodeClaim);
    // A failed request does not end pairing; polling goes on until the deadline.
    if (!claim) continue;
    if (claim->OK && !claim->Token.empty()) return keepToken(*claim);
    if (claim->Expired) return errCodeExpired;
    if (claim->Wait) continue;
    if (!claim->Error.empty()) return Error(claim->Error);
  }
  return errCodeExpired;
}

std::optional<Error> Pairing::keepToken(const pairClaimReply& claim) {
  cfg_.SetToken(claim.Token);
  cfg_.SetPcID(claim.ID);
  cfg_.SetName(claim.Name);
  // A failed save leaves the new values set in `cfg_` and skips the journal entry.
  if (auto saved = cfg_.Save(); !saved) return saved.error().Wrap("токен не сохранён: ");
  journal_.Add("человек", "ПК подключён к панели", claim.Name);
  return std::nullopt;
}

}  // namespace zelk

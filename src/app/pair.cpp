// Pairing by code and the panel's JSON-over-HTTP requests.
#include "app/app.h"

#include "protocol/errors.h"
#include "protocol/pairing.h"
#include "protocol/panel.h"
#include "protocol/user_agent.h"

#include <algorithm>

namespace zelk {

namespace {

// The decoded reply of a post, or the first failure of either step.
template <typename T>
Result<T> decoded(const Result<Json>& v, Result<T> (*decode)(const Json&)) {
  if (!v) return Fail(v.error());
  return decode(*v);
}

}  // namespace

Result<Json> App::post(const ContextPtr& ctx, const std::string& path, const Json& body) {
  HttpRequest req;
  req.method = "POST";
  req.url = cfg->Server() + path;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", pcAgent()}};
  try {
    req.body = DumpJson(body);
  } catch (const std::exception& e) {
    return Fail(std::string("запрос не кодируется в JSON: ") + e.what());
  }
  Result<HttpResponse> res = HttpDo(*client, ctx, req, timings.http);
  if (!res) {
    // A transport error may quote the request; the claim body carries the pairing secret.
    std::string secret = str(body, "secret");
    return Fail(shortErr(res.error().WithText(redact(res.error().Text(), {secret}))));
  }
  if (res->status >= 500) return Fail("панель ответила " + std::to_string(res->status));
  Json v = Json::parse(res->body, nullptr, false);
  if (v.is_discarded()) {
    return Fail(res->body.empty() ? "пустой ответ панели" : "ответ панели не JSON");
  }
  return v;
}

PairOutcome App::pair(const ContextPtr& ctx, bool openPage) {
  {
    MutexLock l(mu_);
    if (pairing_) return {false, Error("привязка уже идёт")};
    pairing_ = true;
  }
  struct release {
    App* app;
    ~release() {
      {
        MutexLock l(app->mu_);
        app->pairing_ = false;
        app->pairCode_.clear();
      }
      app->changed();
    }
  } guard{this};

  Json info = ops->Info();
  Json body = {{"name", str(info, "name")},
               {"os", str(info, "os")},
               {"machine", str(info, "machine")},
               {"winuser", str(info, "winuser")},
               {"version", version}};
  Result<pairStartReply> start = decoded(post(ctx, "/api/pcs/pair/start", body), decodeStart);
  if (!start) return {false, start.error().Wrap("панель недоступна: ")};
  if (!start->OK) return {false, Error(start->Error)};

  {
    MutexLock l(mu_);
    pairCode_ = start->Code;
  }
  changed();
  bool opened = false;
  if (openPage) {
    openURL(PanelURL("#/computers?pair=" + start->Code));
    opened = true;
  }

  // A lifetime beyond a year is taken as a year, so the deadline cannot overflow.
  constexpr int64_t kMaxTTL = 365LL * 24 * 3600;
  Duration ttl = start->TTL > 0 ? Duration(std::chrono::seconds(std::min(start->TTL, kMaxTTL)))
                                : timings.pairDefaultTTL;
  const Clock::time_point deadline = Clock::now() + ttl;
  const Json claimBody = {{"code", start->Code}, {"secret", start->Secret}};
  while (Clock::now() < deadline) {
    int first = WaitFirst({ctx.get(), &repair}, timings.claimEvery);
    if (first == 0) return {opened, ctx->Err().value_or(errCanceled)};
    if (first == 1) return {opened, errPairRestarted};
    Result<pairClaimReply> claim =
        decoded(post(ctx, "/api/pcs/pair/claim", claimBody), decodeClaim);
    if (!claim) continue;
    if (claim->OK && !claim->Token.empty()) {
      cfg->SetToken(claim->Token);
      cfg->SetPcID(claim->ID);
      cfg->SetName(claim->Name);
      if (auto saved = cfg->Save(); !saved) {
        return {opened, saved.error().Wrap("токен не сохранён: ")};
      }
      journal->Add("человек", "ПК подключён к панели", claim->Name);
      return {opened, std::nullopt};
    }
    if (claim->Expired) return {opened, errCodeExpired};
    if (claim->Wait) continue;
    if (!claim->Error.empty()) return {opened, Error(claim->Error)};
  }
  return {opened, errCodeExpired};
}

}  // namespace zelk

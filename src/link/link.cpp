// The reconnect loop, the greeting and what the link shows of its current connection. One
// connection's life is in connection.cpp.
#include "link/link.h"

#include "base/cleanup.h"
#include "base/version.h"
#include "link/backoff.h"
#include "protocol/errors.h"

namespace zelk {

Link::Link(Config& cfg, Journal& journal, Ops& ops, Transport& transport,
           const PanelTimings& timings, LinkHost& host)
    : cfg_(cfg),
      journal_(journal),
      ops_(ops),
      transport_(transport),
      timings_(timings),
      host_(host),
      handler_(cfg, ops, journal,
               [&host](const std::string& who, const std::string& what, const std::string& detail) {
                 host.NoteAct(who, what, detail);
               }) {}

Link::~Link() { tasks_.Wait(); }

void Link::Run(const ContextPtr& ctx) {
  // Their connections are gone by then, and with them the requests' contexts.
  Cleanup settled([this] { tasks_.Wait(); });
  Backoff backoff(timings_);
  while (!ctx->Done()) {
    const Clock::time_point start = Clock::now();
    std::optional<Error> err = session(ctx);
    if (ctx->Done()) {
      host_.ShowOnline(false, "");
      return;
    }
    if (err && err->Is(errUnlinked)) {
      journal_.Add("панель", "ПК отвязан", "токен больше не действует, нужна новая привязка");
      host_.ForgetPairing();
      host_.ShowOnline(false, err->Text());
      return;
    }
    host_.ShowOnline(false, err ? err->Text() : "");
    if (ctx->Sleep(backoff.Next(Clock::now() - start))) return;
  }
}

SendFn Link::Sender() const {
  MutexLock l(mu_);
  return send_;
}

void Link::publish(SendFn send) {
  MutexLock l(mu_);
  send_ = std::move(send);
}

Json Link::Hello() {
  Json msg = {{"t", "hello"}};
  Json info = ops_.Info();
  if (info.is_object()) {
    for (auto it = info.begin(); it != info.end(); ++it) msg[it.key()] = it.value();
  }
  msg["t"] = "hello";
  msg["version"] = version;
  msg["access"] = cfg_.Access();
  msg["remote_access"] = true;
  return msg;
}

}  // namespace zelk

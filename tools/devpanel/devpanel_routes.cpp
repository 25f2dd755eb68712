// The panel's JSON endpoints: pairing, diagnostic reports and the /dev/ API for people, each
// a handler that turns the request body into an answer. The network side
// (devpanel_serve.cpp) reads the requests and writes the answers. io_context thread.
#include <limits>
#include <map>

#include "devpanel_fields.h"
#include "devpanel_impl.h"
#include "protocol/pairing.h"

namespace devpanel {

using asio::as_tuple;
using asio::use_awaitable;

namespace {

constexpr int64_t kMaxReplyWaitSeconds = 86400;
constexpr size_t kMessagesShown = 200;

Reply okReply() { return Reply{200, Json{{"ok", true}}}; }
Reply failReply(int status, const std::string& text) { return Reply{status, failJson(text)}; }
Reply badRequest(const std::string& text) { return failReply(400, text); }
// Any failure of a panel call becomes a 400 with the error's text, so a computer that is not
// connected is answered like a malformed request.
Reply resultReply(const zelk::Result<void>& r) {
  return r ? okReply() : badRequest(r.error().Text());
}

// Each of the eight characters takes one random byte, two hex digits, modulo the 32 letters of the
// alphabet. As 256 is a multiple of 32, the modulo favours no letter; a byte of 2b (43) gives
// index 11, "M". The alphabet leaves out I, O, 0 and 1, which are easily confused.
std::string pairCode() {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string hex = randomHex(8), out;
  for (size_t i = 0; i < 8; i++) {
    if (i == 4) out += '-';
    out += alphabet[std::stoi(hex.substr(i * 2, 2), nullptr, 16) % 32];
  }
  return out;
}

// What the computer sent to pair/start, kept as it came (null when it is not JSON).
Json startBodyOf(std::string_view body) { return zelk::ParseJson(body).value_or(Json()); }

// The name a computer asked for at pair/start: "ПК" when it sent none, "" when what it
// sent was not an object.
std::string askedName(const Json& startBody) {
  if (!startBody.is_object()) return "";
  auto it = startBody.find("name");
  // A name that is not a string counts as none and gives "ПК" too.
  return it != startBody.end() && it->is_string() ? it->get<std::string>() : "ПК";
}

}  // namespace

// ---- pairing and diagnostics

Reply PanelImpl::pairStart(std::string_view body) {
  MutexLock l(mu_);
  // Counted before the script is looked at, so scripted failures count as well. The signal
  // precedes the new pair, but a waiter needs mu_ to look and gets it only after this method
  // returns.
  pairStarts_++;
  cv_.SignalAll();
  const PairScript& sc = pairScript_;
  if (sc.startStatus != 200) return failReply(sc.startStatus, "scripted");
  if (!sc.startOk) return Reply{200, failJson(sc.startError)};
  PairRec r;
  r.code = pairCode();
  r.secret = randomHex(16);
  r.startBody = startBodyOf(body);
  // The computer's own cap keeps a scripted huge ttl from overflowing the clock.
  zelk::pairStartReply asked;
  asked.TTL = sc.ttl;
  r.expires = zelk::Clock::now() + zelk::codeLifetime(asked, std::chrono::seconds(600));
  // The reply carries the scripted ttl unchanged, while `expires` uses what codeLifetime made of
  // it, so the two can differ.
  Json out = {{"ok", true}, {"code", r.code}, {"secret", r.secret}, {"ttl", sc.ttl}};
  log("devpanel: код привязки " + r.code);
  pairs_.push_back(std::move(r));
  return Reply{200, out};
}

// The order of the checks decides the answer: a scripted reply comes before the body is even read,
// then an unknown code, then expiry, then confirmation. The token is issued only by the first
// claim that passes them all.
Reply PanelImpl::pairClaim(std::string_view body) {
  MutexLock l(mu_);
  pairClaims_++;
  cv_.SignalAll();
  if (pairScript_.claimStatus != 200) return failReply(pairScript_.claimStatus, "scripted");
  if (pairScript_.claimReply) return Reply{200, *pairScript_.claimReply};
  Fields in(body);
  std::string code = in.Text("code"), secret = in.Text("secret");
  if (in.Problem()) return badRequest(*in.Problem());
  // Points into pairs_, so it is valid only while mu_ is held and nothing is added to that vector.
  PairRec* rec = nullptr;
  for (auto& p : pairs_)
    if (p.code == code && p.secret == secret) rec = &p;
  if (!rec) return Reply{200, failJson("неизвестный код")};
  // Expiry matters only until a token is issued. A computer that lost the answer can claim again
  // after the deadline and get the same token, not a second one.
  if (rec->token.empty() && zelk::Clock::now() >= rec->expires) {
    return Reply{200, Json{{"ok", false}, {"expired", true}}};
  }
  // Comes after the expiry check, so automatic confirmation does not revive a code that ran out.
  if (!rec->confirmed && autoConfirm_) rec->confirmed = true;
  if (!rec->confirmed) return Reply{200, Json{{"ok", false}, {"wait", true}}};
  if (rec->token.empty()) issueToken(*rec);
  const PcRec& pc = pcs_[rec->token];
  return Reply{200, Json{{"ok", true}, {"id", pc.id}, {"token", rec->token}, {"name", pc.name}}};
}

// A non-empty rec.token marks the pair as claimed, so the caller must check that it is empty
// first; a second call would register another computer. A name set in the options wins over the
// one the computer asked for.
void PanelImpl::issueToken(PairRec& rec) {
  rec.token = randomHex(24);
  PcRec pc;
  pc.id = "pc-" + std::to_string(nextPc_++);
  pc.name = opt_.pcName.empty() ? askedName(rec.startBody) : opt_.pcName;
  pcs_[rec.token] = pc;
  pcOrder_.push_back(rec.token);
  issued_.push_back(rec.token);
  log("devpanel: ПК привязан, " + pc.id);
}

Reply PanelImpl::diag() {
  MutexLock l(mu_);
  return Reply{diagStatus_, Json{{"ok", diagStatus_ == 200}}};
}

// ---- the /dev/ API

asio::awaitable<Reply> PanelImpl::devApi(const std::string& path, std::string_view body) {
  using Handler = Reply (PanelImpl::*)(Fields&);
  // Built once, on the first call. /dev/send is not in the table because its handler is a
  // coroutine and does not fit the Handler type.
  static const std::map<std::string_view, Handler> routes = {
      {"/dev/pcs", &PanelImpl::devPcs},         {"/dev/messages", &PanelImpl::devMessages},
      {"/dev/confirm", &PanelImpl::devConfirm}, {"/dev/access", &PanelImpl::devAccess},
      {"/dev/notify", &PanelImpl::devNotify},   {"/dev/revoke", &PanelImpl::devRevoke},
      {"/dev/close", &PanelImpl::devClose},     {"/dev/drop", &PanelImpl::devDrop},
      {"/dev/latest", &PanelImpl::devLatest},   {"/dev/raw", &PanelImpl::devRaw},
  };
  // Lives in this coroutine's frame, so the reference devSend gets stays valid while it waits for
  // a reply.
  Fields in(body);
  if (path == "/dev/send") co_return co_await devSend(in);
  auto route = routes.find(path);
  if (route == routes.end()) co_return failReply(404, "not found");
  co_return (this->*route->second)(in);
}

asio::awaitable<Reply> PanelImpl::devSend(Fields& in) {
  std::string pc = in.Text("pc"), op = in.Text("op"), who = in.Text("who");
  Json args = in.Member("args", Json::object());
  // Fractions of a second are kept down to the millisecond: 0.25 becomes 250 ms. The upper bound
  // of one day gives 86,400,000 ms, far from overflowing the conversion below.
  double seconds = in.Number("timeout", 60, 0, kMaxReplyWaitSeconds);
  if (in.Problem()) co_return badRequest(*in.Problem());
  if (op.empty()) co_return badRequest("нет op");
  auto sent = sendRequestOn(pc, op, args, who.empty() ? "человек у панели" : who);
  if (!sent) co_return badRequest(sent.error().Text());
  co_return co_await awaitReply(*sent,
                                std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
}

// The condition is tested before the deadline, so a zero timeout still gets one look. Each pause
// is the shorter of 20 ms and the time left: with 5 ms to go it sleeps 5. If the timer wait fails,
// a last look decides.
asio::awaitable<bool> PanelImpl::pollUntil(Clock::time_point deadline, std::function<bool()> done) {
  asio::steady_timer t(ioc_);
  for (;;) {
    if (done()) co_return true;
    const auto now = Clock::now();
    if (now >= deadline) co_return false;
    t.expires_after(std::min<Duration>(std::chrono::milliseconds(20), deadline - now));
    auto [ec] = co_await t.async_wait(as_tuple(use_awaitable));
    if (ec) co_return done();
  }
}

asio::awaitable<Reply> PanelImpl::awaitReply(const Sent& sent, Duration timeout) {
  std::optional<Json> reply;
  bool open = true;
  co_await pollUntil(Clock::now() + timeout, [&] {
    // Both are read in one pass, and the reply is tested first below, so a reply that came just
    // before the connection ended is still delivered. `sent` shares ownership of the session, so
    // it can be asked about even after the panel has dropped it.
    reply = replyFor(sent.id);
    open = isOpen(*sent.session);
    return reply || !open;
  });
  if (reply) co_return Reply{200, Json{{"ok", true}, {"reply", std::move(*reply)}}};
  // A connection that ended will bring no reply: the caller hears so at once.
  if (!open) {
    co_return Reply{502,
                    Json{{"ok", false}, {"error", "ПК отключился, не ответив"}, {"id", sent.id}}};
  }
  co_return Reply{504, Json{{"ok", false}, {"error", "нет ответа"}, {"id", sent.id}}};
}

// liveEvents builds its state event from this body: it needs "pcs" and each "token", and compares
// the dumped text with the last one sent. A member that differs on every call would make it send a
// state event each time.
Reply PanelImpl::devPcs(Fields&) {
  Json pcs = Json::array(), pairs = Json::array();
  for (const auto& p : Pcs()) {
    pcs.push_back({{"token", p.token},
                   {"id", p.id},
                   {"name", p.name},
                   {"connected", p.connected},
                   {"hello", p.lastHello},
                   {"handshakes", p.handshakes},
                   {"pings", p.pings}});
  }
  for (const auto& p : Pairs()) {
    pairs.push_back({{"code", p.code},
                     {"confirmed", p.confirmed},
                     {"expired", p.expired},
                     {"start", p.startBody}});
  }
  return Reply{200, Json{{"ok", true}, {"pcs", pcs}, {"pairs", pairs}, {"latest", latestJson()}}};
}

Reply PanelImpl::devMessages(Fields&) {
  Json list = Json::array();
  auto all = Messages("");
  // With 250 messages recorded, `from` is 50 and the last 200 are shown.
  size_t from = all.size() > kMessagesShown ? all.size() - kMessagesShown : 0;
  for (size_t i = from; i < all.size(); i++)
    list.push_back({{"pc", all[i].pc}, {"msg", all[i].msg}});
  return Reply{200, Json{{"ok", true}, {"messages", list}}};
}

Reply PanelImpl::devConfirm(Fields& in) {
  std::string code = in.Text("code");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(Confirm(code));
}

Reply PanelImpl::devAccess(Fields& in) {
  std::string pc = in.Text("pc"), who = in.Text("who");
  // Stays optional all the way, so a missing value reaches SendAccess as nullopt and does not turn
  // into false.
  std::optional<bool> on = in.Flag("on");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(SendAccess(pc, on, who));
}

// Every member but "t" goes into the notice as it is, wrong types included: the computer's
// answer to a malformed notice is worth testing.
Reply PanelImpl::devNotify(Fields& in) {
  std::string pc = in.Text("pc");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(SendNotify(pc, in.All()));
}

// Without "pc", the most recently connected computer is unlinked.
Reply PanelImpl::devRevoke(Fields& in) {
  std::string token = in.Text("pc");
  if (in.Problem()) return badRequest(*in.Problem());
  // The newest connection is looked up once, so that both calls below mean the same computer even
  // if another one connects in between. With none open the token stays empty.
  if (token.empty()) {
    MutexLock l(mu_);
    if (auto s = findLocked("")) token = s->token;
  }
  // The computer is forgotten even when the notice could not be sent; the answer still reports the
  // failed send.
  auto r = SendRevoked(token);
  ForgetToken(token);
  return resultReply(r);
}

Reply PanelImpl::devClose(Fields& in) {
  std::string pc = in.Text("pc"), reason = in.Text("reason"), endName = in.Text("end");
  // The range also makes the narrowing to int below lossless.
  int64_t code = in.Integer("code", 4409, kMinCloseCode, kMaxCloseCode);
  if (in.Problem()) return badRequest(*in.Problem());
  CloseEnd end = CloseEnd::kHandshake;
  // No "end" means the handshake; an unknown name is refused before anything is sent.
  if (endName == "cut") {
    end = CloseEnd::kCutTcp;
  } else if (endName == "reset") {
    end = CloseEnd::kReset;
  } else if (!endName.empty() && endName != "handshake") {
    return badRequest(R"(поле "end": ожидается handshake, cut или reset)");
  }
  return resultReply(CloseLink(pc, static_cast<int>(code), reason, end));
}

Reply PanelImpl::devDrop(Fields& in) {
  std::string pc = in.Text("pc");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(Drop(pc));
}

// An offer without a version withdraws the offer. It is announced at once to every
// connected computer.
Reply PanelImpl::devLatest(Fields& in) {
  std::string version = in.Text("version"), sha256 = in.Text("sha256");
  int64_t size = in.Integer("size", 0, 0, std::numeric_limits<int64_t>::max());
  if (in.Problem()) return badRequest(*in.Problem());
  std::optional<zelk::Latest> offer;
  if (!version.empty()) offer = zelk::Latest{version, sha256, size};
  SetLatest(offer);
  for (const auto& p : Pcs())
    if (p.connected) (void)SendLatest(p.token, offer);  // a computer gone meanwhile is no error
  return okReply();
}

// The text is passed on without being parsed, so it need not be valid JSON.
Reply PanelImpl::devRaw(Fields& in) {
  std::string pc = in.Text("pc"), text = in.Text("text");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(SendRaw(pc, text));
}

}  // namespace devpanel

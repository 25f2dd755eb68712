#include "records.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "base/json_members.h"
#include "base/unicode_case.h"
#include "base/utf8.h"
#include "protocol/message.h"
#include "protocol/pairing.h"

namespace devpanel {

using zelk::Clock;
using zelk::Fail;
using zelk::MutexLock;

namespace {

// How long an expired or claimed pairing is still answered (as expired, or with its token
// again) before it is forgotten.
constexpr auto kPairKept = std::chrono::minutes(5);
// The close codes kept for ClosesReceived.
constexpr size_t kClosesKept = 1024;

// At most `n` bytes of `text`, cut on a character's boundary, "…" appended when cut.
std::string cutBytes(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  return std::string(zelk::trimRune(text.substr(0, n))) + "…";
}

size_t recordBytes(const RecordedRequest& r) {
  size_t n = r.method.size() + r.target.size() + r.body.size() + 64;
  for (const auto& [k, v] : r.headers) n += k.size() + v.size() + 16;
  return n;
}

std::string pairCode() {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string hex = randomHex(8), out;
  for (size_t i = 0; i < 8; i++) {
    if (i == 4) out += '-';
    out += alphabet[std::stoi(hex.substr(i * 2, 2), nullptr, 16) % 32];
  }
  return out;
}

// The fields a computer sends to pair/start, each kept when it is text and cut to
// kPairFieldBytes; null when the body is not a JSON object.
Json startFieldsOf(std::string_view body) {
  Json j = zelk::ParseJson(body).value_or(Json());
  if (!j.is_object()) return Json();
  Json out = Json::object();
  for (const char* key : {"name", "os", "machine", "winuser", "version"}) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string())
      out[key] = cutBytes(it->get<std::string>(), kPairFieldBytes);
  }
  return out;
}

// The name a computer asked for at pair/start: "ПК" when it sent none, "" when what it
// sent was not an object.
std::string askedName(const Json& startBody) {
  if (!startBody.is_object()) return "";
  auto it = startBody.find("name");
  return it != startBody.end() && it->is_string() ? it->get<std::string>() : "ПК";
}

// What the record's readers pick: messages of a type ("" = all), requests under a path.
auto ofType(const std::string& type) {
  return [&type](const RecordedMessage& m) { return type.empty() || messageType(m.msg) == type; };
}
auto under(const std::string& pathPrefix) {
  return [&pathPrefix](const RecordedRequest& r) { return r.target.starts_with(pathPrefix); };
}

// A request id: random, positive and exact as a JavaScript number.
int64_t randomId() {
  uint64_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return static_cast<int64_t>(v & ((uint64_t{1} << 53) - 1));
}

}  // namespace

std::string messageType(const Json& msg) {
  if (!msg.is_object()) return "";
  auto it = msg.find("t");
  return it != msg.end() && it->is_string() ? it->get<std::string>() : "";
}

Json cutStrings(const Json& v, size_t n) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s.size() > n ? Json(cutBytes(s, n)) : v;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = cutStrings(it.value(), n);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(cutStrings(e, n));
    return out;
  }
  return v;
}

Records::Records(boost::asio::io_context& ioc, const Options& opt) : opt_(opt), changes_(ioc) {
  MutexLock l(mu_);
  autoConfirm_ = opt.autoConfirm;
}

void Records::log(const std::string& line) const {
  if (!opt_.quiet) std::cerr << line << std::endl;
}

// ---- pairing

void Records::SetAutoConfirm(bool on) {
  MutexLock l(mu_);
  autoConfirm_ = on;
}

void Records::SetPairScript(const PairScript& s) {
  MutexLock l(mu_);
  pairScript_ = s;
}

std::vector<PendingPair> Records::Pairs() const {
  MutexLock l(mu_);
  std::vector<PendingPair> out;
  auto now = Clock::now();
  for (const auto& p : pairs_) {
    if (!p.token.empty()) continue;
    out.push_back(PendingPair{p.code, p.secret, p.startBody, p.confirmed, now >= p.expires});
  }
  return out;
}

Result<void> Records::Confirm(const std::string& code) {
  MutexLock l(mu_);
  for (auto& p : pairs_) {
    if (p.code == code && p.token.empty()) {
      p.confirmed = true;
      changes_.SignalAll();
      return {};
    }
  }
  return Fail("нет такого кода: " + code);
}

std::optional<std::string> Records::WaitPairCode(Duration timeout) {
  MutexLock l(mu_);
  std::optional<std::string> out;
  waitLocked(timeout, [&]() REQUIRES(mu_) {
    for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
      if (it->token.empty()) {
        out = it->code;
        return true;
      }
    }
    return false;
  });
  return out;
}

int Records::PairStarts() const {
  MutexLock l(mu_);
  return pairStarts_;
}

int Records::PairClaims() const {
  MutexLock l(mu_);
  return pairClaims_;
}

void Records::prunePairs() {
  const auto now = Clock::now();
  std::erase_if(pairs_, [&](const PairRec& p) { return now >= p.expires + kPairKept; });
}

Reply Records::PairStart(std::string_view body) {
  Json fields = startFieldsOf(body);  // parsed before the lock, and only its small fields kept
  MutexLock l(mu_);
  pairStarts_++;
  changes_.SignalAll();
  const PairScript& sc = pairScript_;
  if (sc.startStatus != 200) return failReply(sc.startStatus, "scripted");
  if (!sc.startOk) return Reply{200, failJson(sc.startError)};
  prunePairs();
  const auto now = Clock::now();
  const size_t waiting = std::count_if(pairs_.begin(), pairs_.end(), [&](const PairRec& p) {
    return p.token.empty() && now < p.expires;
  });
  if (waiting >= kMaxPendingPairs)
    return failReply(429, "слишком много привязок ждут подтверждения");
  PairRec r;
  r.code = pairCode();
  r.secret = randomHex(16);
  r.startBody = std::move(fields);
  // The computer's own cap keeps a scripted huge ttl from overflowing the clock.
  zelk::pairStartReply asked;
  asked.TTL = sc.ttl;
  r.expires = now + zelk::codeLifetime(asked, std::chrono::seconds(600));
  Json out = {{"ok", true}, {"code", r.code}, {"secret", r.secret}, {"ttl", sc.ttl}};
  log("devpanel: код привязки " + r.code);
  pairs_.push_back(std::move(r));
  return Reply{200, out};
}

Reply Records::PairClaim(std::string_view body) {
  Fields in(body);
  std::string code = in.Text("code"), secret = in.Text("secret");
  MutexLock l(mu_);
  pairClaims_++;
  changes_.SignalAll();
  if (pairScript_.claimStatus != 200) return failReply(pairScript_.claimStatus, "scripted");
  if (pairScript_.claimReply) return Reply{200, *pairScript_.claimReply};
  if (in.Problem()) return failReply(400, *in.Problem());
  prunePairs();
  PairRec* rec = nullptr;
  for (auto& p : pairs_)
    if (p.code == code && p.secret == secret) rec = &p;
  if (!rec) return Reply{200, failJson("неизвестный код")};
  if (rec->token.empty() && Clock::now() >= rec->expires) {
    return Reply{200, Json{{"ok", false}, {"expired", true}}};
  }
  if (!rec->confirmed && autoConfirm_) rec->confirmed = true;
  if (!rec->confirmed) return Reply{200, Json{{"ok", false}, {"wait", true}}};
  if (rec->token.empty()) issueToken(*rec);
  const PcRec& pc = pcs_[rec->token];
  return Reply{200, Json{{"ok", true}, {"id", pc.id}, {"token", rec->token}, {"name", pc.name}}};
}

void Records::issueToken(PairRec& rec) {
  rec.token = randomHex(24);
  PcRec pc;
  pc.id = "pc-" + std::to_string(nextPc_++);
  pc.name = opt_.pcName.empty() ? askedName(rec.startBody) : opt_.pcName;
  pcs_[rec.token] = pc;
  pcOrder_.push_back(rec.token);
  issued_.push_back(rec.token);
  log("devpanel: ПК привязан, " + pc.id);
}

// ---- computers

std::string Records::AddToken(const std::string& token, const std::string& name) {
  MutexLock l(mu_);
  auto it = pcs_.find(token);
  if (it != pcs_.end()) return it->second.id;
  PcRec rec;
  rec.id = "pc-" + std::to_string(nextPc_++);
  rec.name = name.empty() ? opt_.pcName : name;
  pcs_[token] = rec;
  pcOrder_.push_back(token);
  changes_.SignalAll();
  return rec.id;
}

std::vector<std::shared_ptr<Session>> Records::ForgetToken(const std::string& token) {
  std::vector<std::shared_ptr<Session>> out;
  MutexLock l(mu_);
  pcs_.erase(token);
  std::erase(pcOrder_, token);
  for (const Link& k : links_) {
    if (k.session->token != token) continue;
    out.push_back(k.session);
    for (auto& [id, p] : pending_)
      if (p.link == k.session.get()) p.link = nullptr;
  }
  changes_.SignalAll();
  return out;
}

std::vector<std::string> Records::IssuedTokens() const {
  MutexLock l(mu_);
  return issued_;
}

bool Records::KnownToken(const std::string& token) const {
  MutexLock l(mu_);
  return !token.empty() && pcs_.count(token) > 0;
}

std::vector<PcInfo> Records::Computers() const {
  MutexLock l(mu_);
  std::vector<PcInfo> out;
  for (const auto& token : pcOrder_) {
    const PcRec& r = pcs_.at(token);
    PcInfo pi{token, r.id, r.name, false, r.lastHello, r.handshakes, r.pings, r.access};
    for (const Link& k : links_)
      if (k.session->token == token) pi.connected = true;
    out.push_back(std::move(pi));
  }
  return out;
}

// ---- links

void Records::SetLinkScript(const LinkScript& s) {
  MutexLock l(mu_);
  linkScript_ = s;
}

Records::Admission Records::AdmitLink(const std::string& token) {
  MutexLock l(mu_);
  handshakes_++;
  auto it = pcs_.find(token);
  bool known = !token.empty() && it != pcs_.end();
  if (known) it->second.handshakes++;
  changes_.SignalAll();
  return Admission{linkScript_, known};
}

void Records::AddLink(const std::shared_ptr<Session>& s) {
  {
    MutexLock l(mu_);
    links_.push_back(Link{s, nextSeq_++, false});
    changes_.SignalAll();
  }
  log("devpanel: ПК подключился");
}

void Records::RemoveLink(const Session& s) {
  {
    MutexLock l(mu_);
    std::erase_if(links_, [&](const Link& k) { return k.session.get() == &s; });
    for (auto& [id, p] : pending_)
      if (p.link == &s) p.link = nullptr;
    changes_.SignalAll();
  }
  log("devpanel: ПК отключился");
}

void Records::RecordClose(int code) {
  MutexLock l(mu_);
  closesReceived_.push_back(code);
  if (closesReceived_.size() > kClosesKept) closesReceived_.pop_front();
  changes_.SignalAll();
}

Records::Link* Records::linkOf(const Session& s) {
  for (Link& k : links_)
    if (k.session.get() == &s) return &k;
  return nullptr;
}

const Records::Link* Records::findLocked(const std::string& pc) const {
  const Link* best = nullptr;
  for (const Link& k : links_) {
    // A forgotten token's connection is reached only by its name, never by default.
    if (pc.empty() ? !pcs_.count(k.session->token) : k.session->token != pc) continue;
    if (!best || k.seq > best->seq) best = &k;
  }
  return best;
}

Records::Response Records::OnMessage(const Session& s, std::string_view text) {
  Result<Json> parsed = zelk::ParseJson(text);
  Json msg = parsed ? std::move(*parsed) : Json(std::string(text));
  const std::string type = messageType(msg);
  std::optional<int64_t> replyTo;
  if (type == "res") {
    int64_t id = 0;
    zelk::MemberReader in(msg);
    in.Read("id", id);
    if (!in.miss() && msg.contains("id")) replyTo = id;
  }
  // The record's copy is made before the lock; a long message is cut there.
  const size_t whole = opt_.record.whole;
  const bool cut = text.size() > whole;
  const uint64_t size = text.size();
  auto recorded = std::make_shared<RecordedMessage>(
      RecordedMessage{s.token, cut ? cutStrings(msg, whole / 16) : msg,
                      cut ? cutBytes(text, whole) : std::string(text), size});
  const size_t bytes = 2 * recorded->raw.size() + 64;
  Response out;
  {
    MutexLock l(mu_);
    Link* link = linkOf(s);
    auto pc = pcs_.find(s.token);
    const bool known = pc != pcs_.end();
    auto accessOf = [&](const Json& m) {
      auto on = m.find("access");
      if (known && on != m.end() && on->is_boolean()) pc->second.access = on->get<bool>();
    };
    if (type == "hello") {
      if (link) link->helloSeen = true;
      if (pc != pcs_.end()) pc->second.lastHello = recorded->msg;
      accessOf(recorded->msg);
      if (linkScript_.welcome) {
        Json m = {{"t", "welcome"}};
        m["name"] = pc != pcs_.end() ? pc->second.name : opt_.pcName;
        m["pc"] = pc != pcs_.end() ? pc->second.id : "";
        if (latest_) m["latest"] = zelk::LatestJson(*latest_);
        out.message = std::move(m);
      }
    } else if (type == "state") {
      accessOf(recorded->msg);
    } else if (type == "ping") {
      pings_++;
      if (pc != pcs_.end()) pc->second.pings++;
    } else if (type == "check") {
      if (linkScript_.answerCheck) {
        Json m = {{"t", "latest"}};
        if (latest_) m["latest"] = zelk::LatestJson(*latest_);
        out.message = std::move(m);
      }
    } else if (replyTo) {
      // Only the connection the request went to answers it, and only once.
      auto p = pending_.find(*replyTo);
      if (p != pending_.end() && p->second.link == &s && !p->second.reply) {
        p->second.reply = std::move(msg);
      }
    }
    messages_.Add(std::move(recorded), bytes);
  }
  changes_.SignalAll();
  return out;
}

std::optional<std::string> Records::WaitHello(const std::string& pc, Duration timeout) {
  MutexLock l(mu_);
  std::optional<std::string> out;
  waitLocked(timeout, [&]() REQUIRES(mu_) {
    for (const Link& k : links_) {
      if (k.helloSeen && (pc.empty() || k.session->token == pc)) {
        out = k.session->token;
        return true;
      }
    }
    return false;
  });
  return out;
}

bool Records::WaitDisconnected(const std::string& pc, Duration timeout) {
  MutexLock l(mu_);
  return waitLocked(timeout, [&]() REQUIRES(mu_) {
    for (const Link& k : links_)
      if (pc.empty() || k.session->token == pc) return false;
    return true;
  });
}

Result<std::shared_ptr<Session>> Records::OpenSession(const std::string& pc) const {
  MutexLock l(mu_);
  const Link* k = findLocked(pc);
  if (!k) return Fail(pc.empty() ? "нет подключённых ПК" : "ПК не подключён: " + pc);
  return k->session;
}

std::vector<std::shared_ptr<Session>> Records::OpenSessions() const {
  MutexLock l(mu_);
  std::vector<std::shared_ptr<Session>> out;
  for (const Link& k : links_)
    if (pcs_.count(k.session->token)) out.push_back(k.session);
  return out;
}

std::string Records::CurrentPc() const {
  MutexLock l(mu_);
  const Link* k = findLocked("");
  return k ? k->session->token : "";
}

// ---- requests and replies

Result<int64_t> Records::Ask(const std::string& pc, const std::string& op, const Json& args,
                             const std::string& who) {
  std::shared_ptr<Session> s;
  int64_t id;
  {
    MutexLock l(mu_);
    const Link* k = findLocked(pc);
    if (!k) return Fail(pc.empty() ? "нет подключённых ПК" : "ПК не подключён: " + pc);
    s = k->session;
    do {
      id = randomId();
    } while (id == 0 || pending_.count(id));
    pending_[id] = Pending{s.get(), std::nullopt};
  }
  Json m = {{"t", "req"}, {"id", id}, {"op", op}};
  if (!args.is_null()) m["args"] = args;
  m["who"] = who;
  s->Send(Outgoing{Outgoing::kText, zelk::DumpJson(m), 0, 0});
  return id;
}

void Records::Expect(const Session& s, int64_t id) {
  MutexLock l(mu_);
  if (linkOf(s)) pending_.try_emplace(id, Pending{&s, std::nullopt});
}

Answer Records::takeLocked(int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return Answer{Answer::kEnded, Json()};
  if (it->second.reply) {
    Answer a{Answer::kReply, std::move(*it->second.reply)};
    pending_.erase(it);
    return a;
  }
  if (!it->second.link) {
    pending_.erase(it);
    return Answer{Answer::kEnded, Json()};
  }
  return Answer{};
}

Result<Json> Records::WaitReply(int64_t id, Duration timeout) {
  Answer a;
  {
    MutexLock l(mu_);
    waitLocked(timeout, [&]() REQUIRES(mu_) {
      a = takeLocked(id);
      return a.state != Answer::kWaiting;
    });
  }
  if (a.state == Answer::kReply) return std::move(a.reply);
  return Fail("нет ответа на запрос " + std::to_string(id));
}

boost::asio::awaitable<Answer> Records::Await(int64_t id, Clock::time_point deadline) {
  for (;;) {
    const uint64_t seen = changes_.Count();
    Answer a;
    {
      MutexLock l(mu_);
      a = takeLocked(id);
    }
    if (a.state != Answer::kWaiting) co_return a;
    const auto now = Clock::now();
    if (now >= deadline) co_return a;
    co_await changes_.After(seen, deadline - now);
  }
}

void Records::Withdraw(int64_t id) {
  {
    MutexLock l(mu_);
    pending_.erase(id);
  }
  changes_.SignalAll();
}

// ---- the record

void Records::RecordRequest(RecordedRequest r) {
  if (r.body.size() > opt_.record.whole) r.body = cutBytes(r.body, opt_.record.whole);
  const size_t bytes = recordBytes(r);
  auto rec = std::make_shared<const RecordedRequest>(std::move(r));
  {
    MutexLock l(mu_);
    requests_.Add(std::move(rec), bytes);
  }
  changes_.SignalAll();
}

RecordSlice Records::MessagesAfter(uint64_t cursor, size_t limit) const {
  RecordSlice out;
  MutexLock l(mu_);
  const auto& all = messages_.entries();
  for (auto it = all.rbegin(); it != all.rend() && it->seq > cursor && out.messages.size() < limit;
       ++it) {
    out.messages.push_back(it->item);
  }
  std::reverse(out.messages.begin(), out.messages.end());
  out.next = messages_.last();
  return out;
}

std::vector<RecordedMessage> Records::Messages(const std::string& type) const {
  std::vector<std::shared_ptr<const RecordedMessage>> kept;
  {
    MutexLock l(mu_);
    kept = messages_.Matching(ofType(type));
  }
  return copies(kept);
}

std::optional<RecordedMessage> Records::WaitMessage(const std::string& type, Duration timeout,
                                                    size_t n) {
  return waitFound(timeout, [&]() REQUIRES(mu_) { return messages_.Nth(ofType(type), n); });
}

std::vector<RecordedRequest> Records::Requests(const std::string& pathPrefix) const {
  std::vector<std::shared_ptr<const RecordedRequest>> kept;
  {
    MutexLock l(mu_);
    kept = requests_.Matching(under(pathPrefix));
  }
  return copies(kept);
}

std::optional<RecordedRequest> Records::WaitRequest(const std::string& pathPrefix, Duration timeout,
                                                    size_t n) {
  return waitFound(timeout, [&]() REQUIRES(mu_) { return requests_.Nth(under(pathPrefix), n); });
}

int Records::Handshakes() const {
  MutexLock l(mu_);
  return handshakes_;
}

int Records::Pings() const {
  MutexLock l(mu_);
  return pings_;
}

std::vector<int> Records::ClosesReceived() const {
  MutexLock l(mu_);
  return {closesReceived_.begin(), closesReceived_.end()};
}

// ---- diagnostics and updates

void Records::SetDiagStatus(int status) {
  MutexLock l(mu_);
  diagStatus_ = status;
}

int Records::DiagStatus() const {
  MutexLock l(mu_);
  return diagStatus_;
}

void Records::SetLatest(const std::optional<zelk::Latest>& l) {
  MutexLock lk(mu_);
  latest_ = l;
}

std::optional<zelk::Latest> Records::Offer() const {
  MutexLock l(mu_);
  return latest_;
}

Records::UpdatePlan Records::Update() const {
  MutexLock l(mu_);
  return UpdatePlan{updateScript_, updateBytes_, updateFile_};
}

void Records::SetUpdateFile(const std::string& path) {
  MutexLock l(mu_);
  updateFile_ = path;
  updateBytes_.reset();
}

void Records::SetUpdateBytes(std::string bytes) {
  MutexLock l(mu_);
  updateBytes_ = std::move(bytes);
  updateFile_.clear();
}

void Records::SetUpdateScript(const UpdateScript& s) {
  MutexLock l(mu_);
  updateScript_ = s;
}

void Records::CountDownload() {
  {
    MutexLock l(mu_);
    downloads_++;
  }
  changes_.SignalAll();
}

int Records::UpdateDownloads() const {
  MutexLock l(mu_);
  return downloads_;
}

}  // namespace devpanel

#include "devpanel.h"

#include <openssl/rand.h>

#include <cstdio>
#include <iostream>

#include "base/hex.h"
#include "base/json_members.h"
#include "base/unicode_case.h"
#include "devpanel_cert.h"
#include "devpanel_impl.h"
#include "mcp_server.h"
#include "net/sha256.h"
#include "protocol/message.h"

namespace devpanel {

using zelk::Fail;

std::string randomHex(size_t n) {
  std::string raw(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n));
  return zelk::HexEncode(raw);
}

// Gives "" for a message that is not an object, has no "t" or has a "t" that is not a string, so
// callers can pass whatever JSON a client sent.
std::string messageType(const Json& msg) {
  if (!msg.is_object()) return "";
  auto it = msg.find("t");
  return it != msg.end() && it->is_string() ? it->get<std::string>() : "";
}

// Names compare without regard to ASCII case and the first match wins. An absent header and an
// empty one both give "".
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (zelk::equalAsciiFold(k, name)) return v;
  }
  return "";
}

Result<std::string> FileSha256(const std::string& path) {
  auto digest = zelk::Sha256OfFile(path);
  if (!digest) return Fail(digest.error());
  return zelk::HexEncode(digest->sha256);
}

// Construction and Init are separate so that a failure comes back as a Result. If Init fails, the
// destructor's Stop finds no thread to join and only clears state.
Result<std::unique_ptr<Panel>> Panel::Start(const Options& opt) {
  auto p = std::make_unique<PanelImpl>(opt);
  auto r = p->Init();
  if (!r) return Fail(r.error());
  return std::unique_ptr<Panel>(std::move(p));
}

PanelImpl::PanelImpl(const Options& opt) : opt_(opt) {
  MutexLock l(mu_);
  autoConfirm_ = opt.autoConfirm;
}

PanelImpl::~PanelImpl() { Stop(); }

// The order matters: certificate, listening port, tokens and MCP server are all in place before
// the thread starts, so handlers can read them from the first connection on.
Result<void> PanelImpl::Init() {
  if (opt_.https) {
    auto cert = MakeSelfSigned();
    if (!cert) return Fail(cert.error());
    certPem_ = cert->certPem;
    tls_.emplace(ssl::context::tls_server);
    boost::system::error_code ec;
    tls_->use_certificate_chain(asio::buffer(cert->certPem), ec);
    if (!ec) tls_->use_private_key(asio::buffer(cert->keyPem), ssl::context::pem, ec);
    if (ec) return Fail("devpanel: TLS: " + ec.message());
  }
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), opt_.port);
  acceptor_.open(ep.protocol(), ec);
  // Each step runs only while ec is clear, so the error reported is that of the first step that
  // failed.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("devpanel: порт " + std::to_string(opt_.port) + ": " + ec.message());
  // Read back from the socket, because port 0 in the options lets the system choose a free one.
  port_ = acceptor_.local_endpoint().port();
  // A token given in the options is kept, and an empty one is replaced by 32 random hex digits.
  auto secret = [](const std::string& given) { return given.empty() ? randomHex(16) : given; };
  guard_ =
      Guard{port_, opt_.https, secret(opt_.operatorToken), opt_.mcp ? secret(opt_.mcpToken) : ""};
  if (opt_.mcp) mcp_ = std::make_shared<McpServer>(*this, opt_.mcpReplyTimeout);
  asio::co_spawn(ioc_, acceptLoop(), asio::detached);
  thread_ = std::thread([this] {
    // An exception thrown by a handler leaves run() but does not stop the context, so the loop
    // logs it and goes back to serving the other connections. A normal return from run() ends the
    // thread.
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        log(std::string("devpanel: сбой обработчика: ") + e.what());
      }
    }
  });
  return {};
}

std::string PanelImpl::Url() const {
  return std::string(opt_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string PanelImpl::PageUrl() const { return Url() + "/?token=" + guard_.token; }

// Can be called repeatedly: stopMu_ makes a second caller wait for the first to finish, then
// return at once. It must not be called from the network thread, which would then be joining
// itself.
void PanelImpl::Stop() {
  MutexLock sl(stopMu_);
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    // The acceptor and conns_ belong to the network thread, so closing them is posted there
    // instead of being done here.
    asio::post(ioc_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      // Moved out first, so the loop's iterators stay valid even if a close() removes its own
      // entry from conns_.
      auto conns = std::move(conns_);
      for (auto& [id, close] : conns) close();
      ioc_.stop();
    });
    thread_.join();
  }
  // Taken only after the join: a handler waiting for mu_ could not finish if it were held during
  // it. Clearing `open` tells holders of a shared session that it is gone, and the signal wakes
  // the waiters.
  MutexLock l(mu_);
  for (auto& s : sessions_) s->open = false;
  sessions_.clear();
  cv_.SignalAll();
}

void PanelImpl::log(const std::string& line) const {
  if (!opt_.quiet) std::cerr << line << std::endl;
}

// ---- pairing

void PanelImpl::SetAutoConfirm(bool on) {
  MutexLock l(mu_);
  autoConfirm_ = on;
}

void PanelImpl::SetPairScript(const PairScript& s) {
  MutexLock l(mu_);
  pairScript_ = s;
}

// A pair that already has its token is finished and left out. An expired one stays in the list,
// marked as such.
std::vector<PendingPair> PanelImpl::Pairs() const {
  MutexLock l(mu_);
  std::vector<PendingPair> out;
  auto now = zelk::Clock::now();
  for (const auto& p : pairs_) {
    if (!p.token.empty()) continue;
    out.push_back(PendingPair{p.code, p.secret, p.startBody, p.confirmed, now >= p.expires});
  }
  return out;
}

// Matches only a pair without a token, so a code that has already been used is answered like an
// unknown one. The signal wakes whoever waits for the confirmation.
Result<void> PanelImpl::Confirm(const std::string& code) {
  MutexLock l(mu_);
  for (auto& p : pairs_) {
    if (p.code == code && p.token.empty()) {
      p.confirmed = true;
      cv_.SignalAll();
      return {};
    }
  }
  return Fail("нет такого кода: " + code);
}

std::optional<std::string> PanelImpl::WaitPairCode(Duration timeout) {
  MutexLock l(mu_);
  std::optional<std::string> out;
  waitLocked(timeout, [&]() REQUIRES(mu_) {
    // Searched from the newest, so after several starts the latest unfinished code is returned.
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

int PanelImpl::PairStarts() const {
  MutexLock l(mu_);
  return pairStarts_;
}

int PanelImpl::PairClaims() const {
  MutexLock l(mu_);
  return pairClaims_;
}

// ---- tokens

std::string PanelImpl::AddToken(const std::string& token, const std::string& name) {
  MutexLock l(mu_);
  auto it = pcs_.find(token);
  if (it != pcs_.end()) return it->second.id;
  PcRec rec;
  rec.id = "pc-" + std::to_string(nextPc_++);
  rec.name = name.empty() ? opt_.pcName : name;
  pcs_[token] = rec;
  pcOrder_.push_back(token);
  cv_.SignalAll();
  return rec.id;
}

// Both containers must change together, since Pcs() looks up each token of pcOrder_ with at(),
// which throws if it is missing. Sessions already open are not closed here.
void PanelImpl::ForgetToken(const std::string& token) {
  MutexLock l(mu_);
  pcs_.erase(token);
  std::erase(pcOrder_, token);
  cv_.SignalAll();
}

std::vector<std::string> PanelImpl::IssuedTokens() const {
  MutexLock l(mu_);
  return issued_;
}

std::vector<PcInfo> PanelImpl::Pcs() const {
  MutexLock l(mu_);
  std::vector<PcInfo> out;
  for (const auto& token : pcOrder_) {
    const PcRec& r = pcs_.at(token);
    PcInfo pi{token, r.id, r.name, false, r.lastHello, r.handshakes, r.pings};
    for (const auto& s : sessions_)
      if (s->token == token && s->open) pi.connected = true;
    out.push_back(std::move(pi));
  }
  return out;
}

bool PanelImpl::knownToken(const std::string& token) const {
  MutexLock l(mu_);
  return !token.empty() && pcs_.count(token) > 0;
}

// ---- the link

void PanelImpl::SetLinkScript(const LinkScript& s) {
  MutexLock l(mu_);
  linkScript_ = s;
}

// The caller holds mu_. An empty pc matches any session. Of several open ones the highest seq
// wins, so with 3 and 5 both open after a reconnect, messages go to 5.
std::shared_ptr<Session> PanelImpl::findLocked(const std::string& pc) const {
  std::shared_ptr<Session> best;
  for (const auto& s : sessions_) {
    if (!s->open || (!pc.empty() && s->token != pc)) continue;
    if (!best || s->seq > best->seq) best = s;
  }
  return best;
}

// Returns the token of a session that has said hello, at once if one already has. An open
// connection without a hello does not count.
std::optional<std::string> PanelImpl::WaitHello(const std::string& pc, Duration timeout) {
  MutexLock l(mu_);
  std::optional<std::string> out;
  waitLocked(timeout, [&]() REQUIRES(mu_) {
    for (const auto& s : sessions_) {
      if (s->open && s->helloSeen && (pc.empty() || s->token == pc)) {
        out = s->token;
        return true;
      }
    }
    return false;
  });
  return out;
}

// True at once when nothing matching is open, which includes a PC that never connected. To see a
// disconnection, wait for the connection first.
bool PanelImpl::WaitDisconnected(const std::string& pc, Duration timeout) {
  MutexLock l(mu_);
  return waitLocked(timeout, [&]() REQUIRES(mu_) {
    for (const auto& s : sessions_)
      if (s->open && (pc.empty() || s->token == pc)) return false;
    return true;
  });
}

// The session may close as soon as mu_ is released. The shared pointer keeps the object alive but
// does not promise that it is still open.
Result<std::shared_ptr<Session>> PanelImpl::openSession(const std::string& pc) const {
  MutexLock l(mu_);
  auto s = findLocked(pc);
  if (!s) return Fail(pc.empty() ? "нет подключённых ПК" : "ПК не подключён: " + pc);
  return s;
}

void PanelImpl::postTo(std::shared_ptr<Session> s, Outgoing o) { s->Send(std::move(o)); }

Result<void> PanelImpl::enqueue(const std::string& pc, Outgoing o) {
  auto s = openSession(pc);
  if (!s) return Fail(s.error());
  postTo(std::move(*s), std::move(o));
  return {};
}

Result<int64_t> PanelImpl::SendRequest(const std::string& pc, const std::string& op,
                                       const Json& args, const std::string& who) {
  auto sent = sendRequestOn(pc, op, args, who);
  if (!sent) return Fail(sent.error());
  return sent->id;
}

// Returns the session together with the id, so the caller can follow with isOpen() the very
// connection that carried the request, even if the PC reconnects meanwhile.
Result<PanelImpl::Sent> PanelImpl::sendRequestOn(const std::string& pc, const std::string& op,
                                                 const Json& args, const std::string& who) {
  auto s = openSession(pc);
  if (!s) return Fail(s.error());
  int64_t id;
  {
    // The id is taken after a session was found, so a request refused for lack of a PC uses none
    // up. The lock ends before the message is sent.
    MutexLock l(mu_);
    id = nextReq_++;
  }
  Json m = {{"t", "req"}, {"id", id}, {"op", op}};
  if (!args.is_null()) m["args"] = args;
  m["who"] = who;
  postTo(*s, Outgoing{Outgoing::kText, zelk::DumpJson(m), 0, 0});
  return Sent{id, std::move(*s)};
}

// Does not wait. Only the pointer is copied under mu_; the JSON, which may be large, is copied
// after the lock is released. The reply stays in replies_ and can be fetched again.
std::optional<Json> PanelImpl::replyFor(int64_t id) const {
  std::shared_ptr<const Json> reply;
  {
    MutexLock l(mu_);
    auto it = replies_.find(id);
    if (it == replies_.end()) return std::nullopt;
    reply = it->second;
  }
  return *reply;
}

bool PanelImpl::isOpen(const Session& s) const {
  MutexLock l(mu_);
  return s.open;
}

std::string PanelImpl::currentPc() const {
  auto s = openSession("");
  return s ? (*s)->token : "";
}

// A reply that arrived before the call satisfies it at once, so nothing is lost between
// SendRequest and this wait.
Result<Json> PanelImpl::WaitReply(int64_t id, Duration timeout) {
  std::shared_ptr<const Json> reply;
  {
    MutexLock l(mu_);
    if (!waitLocked(timeout, [&]() REQUIRES(mu_) { return replies_.count(id) > 0; }))
      return Fail("нет ответа на запрос " + std::to_string(id));
    reply = replies_.at(id);
  }
  return *reply;
}

Result<Json> PanelImpl::Request(const std::string& pc, const std::string& op, const Json& args,
                                Duration timeout, const std::string& who) {
  auto id = SendRequest(pc, op, args, who);
  if (!id) return Fail(id.error());
  return WaitReply(*id, timeout);
}

Result<void> PanelImpl::Send(const std::string& pc, const Json& msg) {
  return enqueue(pc, Outgoing{Outgoing::kText, zelk::DumpJson(msg), 0, 0});
}

// The text goes out as given, without a JSON check, so a test can send a malformed message.
Result<void> PanelImpl::SendRaw(const std::string& pc, const std::string& text) {
  return enqueue(pc, Outgoing{Outgoing::kText, text, 0, 0});
}

Result<void> PanelImpl::SendBinary(const std::string& pc, const std::string& bytes) {
  return enqueue(pc, Outgoing{Outgoing::kBinary, bytes, 0, 0});
}

// Builds a valid message of exactly the asked size. The frame takes 18 bytes, so 100 gives 82
// letters, 18 gives an empty "x" and 17 is refused.
Result<void> PanelImpl::SendPadded(const std::string& pc, uint64_t bytes) {
  static const std::string head = R"({"t":"pad","x":")", tail = R"("})";
  if (bytes < head.size() + tail.size()) return Fail("слишком мало байт");
  std::string s;
  s.reserve(bytes);
  s += head;
  s.append(bytes - head.size() - tail.size(), 'a');
  s += tail;
  return enqueue(pc, Outgoing{Outgoing::kText, std::move(s), 0, 0});
}

Result<void> PanelImpl::SendAccess(const std::string& pc, std::optional<bool> on,
                                   const std::string& who) {
  Json m = {{"t", "access"}};
  if (on) m["on"] = *on;
  m["who"] = who;
  return Send(pc, m);
}

Result<void> PanelImpl::SendLatest(const std::string& pc, const std::optional<zelk::Latest>& l) {
  Json m = {{"t", "latest"}};
  if (l) m["latest"] = zelk::LatestJson(*l);
  return Send(pc, m);
}

// A "t" among the fields is skipped, so they cannot change the message's type. Fields that are not
// an object give a bare notification.
Result<void> PanelImpl::SendNotify(const std::string& pc, const Json& fields) {
  Json m = {{"t", "notify"}};
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it)
      if (it.key() != "t") m[it.key()] = it.value();
  return Send(pc, m);
}

Result<void> PanelImpl::SendRevoked(const std::string& pc) {
  return Send(pc, Json{{"t", "revoked"}});
}

// Code and reason are checked before a session is looked up, so a bad argument is reported even
// with no PC connected. The reason's limit is in bytes, and a Cyrillic letter takes two in UTF-8.
Result<void> PanelImpl::CloseLink(const std::string& pc, int code, const std::string& reason,
                                  CloseEnd end) {
  if (code < kMinCloseCode || code > kMaxCloseCode) {
    return Fail("код закрытия должен быть от " + std::to_string(kMinCloseCode) + " до " +
                std::to_string(kMaxCloseCode));
  }
  if (reason.size() > kMaxCloseReason) {
    return Fail("причина закрытия длиннее " + std::to_string(kMaxCloseReason) + " байт");
  }
  return enqueue(pc, Outgoing{Outgoing::kClose, reason, code, 0, end});
}

size_t PanelImpl::Unsent(const std::string& pc) const {
  auto s = openSession(pc);
  return s ? (*s)->Unsent() : 0;
}

Result<void> PanelImpl::Drop(const std::string& pc) {
  return enqueue(pc, Outgoing{Outgoing::kDrop, "", 0, 0});
}

Result<void> PanelImpl::DropMidMessage(const std::string& pc, uint64_t bytes) {
  // A size of 0 or 1 is raised to 2.
  return enqueue(pc, Outgoing{Outgoing::kCutFrame, "", 0, bytes < 2 ? 2 : bytes});
}

std::vector<RecordedMessage> PanelImpl::Messages(const std::string& type) const {
  MutexLock l(mu_);
  std::vector<RecordedMessage> out;
  for (const auto& m : messages_)
    if (type.empty() || messageType(m.msg) == type) out.push_back(m);
  return out;
}

// n counts from 1 over the whole record, not from the moment of the call: with one "hello" already
// recorded, n = 2 waits for the next. With n = 0 nothing matches and the full timeout passes.
std::optional<RecordedMessage> PanelImpl::WaitMessage(const std::string& type, Duration timeout,
                                                      size_t n) {
  std::optional<RecordedMessage> out;
  MutexLock l(mu_);
  waitLocked(timeout, [&]() REQUIRES(mu_) {
    size_t seen = 0;
    for (const auto& m : messages_) {
      if (type.empty() || messageType(m.msg) == type) {
        if (++seen == n) {
          out = m;
          return true;
        }
      }
    }
    return false;
  });
  return out;
}

int PanelImpl::Handshakes() const {
  MutexLock l(mu_);
  return handshakes_;
}

int PanelImpl::Pings() const {
  MutexLock l(mu_);
  return pings_;
}

std::vector<int> PanelImpl::ClosesReceived() const {
  MutexLock l(mu_);
  return closesReceived_;
}

std::vector<RecordedRequest> PanelImpl::Requests(const std::string& pathPrefix) const {
  MutexLock l(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.target.starts_with(pathPrefix)) out.push_back(r);
  return out;
}

std::optional<RecordedRequest> PanelImpl::WaitRequest(const std::string& pathPrefix,
                                                      Duration timeout, size_t n) {
  std::optional<RecordedRequest> out;
  MutexLock l(mu_);
  waitLocked(timeout, [&]() REQUIRES(mu_) {
    size_t seen = 0;
    for (const auto& r : requests_) {
      // The count grows only for a matching path, because && skips the increment otherwise.
      if (r.target.starts_with(pathPrefix) && ++seen == n) {
        out = r;
        return true;
      }
    }
    return false;
  });
  return out;
}

// ---- diagnostics and updates

namespace {

constexpr char kDiagPath[] = "/api/pcs/diag";

// Takes a report out of a recorded request: the token and agent from its headers, the version and
// text from its JSON body.
DiagPost diagOf(const RecordedRequest& r) {
  DiagPost d;
  std::string auth = r.Header("Authorization");
  if (auth.starts_with("Bearer ")) d.token = auth.substr(7);
  d.agent = r.Header("User-Agent");
  d.contentType = r.Header("Content-Type");
  // A body that does not parse becomes null JSON, so the report is still returned with what its
  // headers gave.
  const Json body = zelk::ParseJson(r.body).value_or(Json());
  zelk::MemberReader in(body);
  in.Read("version", d.version);
  in.Read("text", d.text);
  return d;
}

}  // namespace

// Diagnostics have no store of their own: each call rebuilds them from the recorded requests.
std::vector<DiagPost> Panel::Diags() const {
  std::vector<DiagPost> out;
  for (const auto& r : Requests(kDiagPath)) out.push_back(diagOf(r));
  return out;
}

std::optional<DiagPost> Panel::WaitDiag(Duration timeout, size_t n) {
  auto r = WaitRequest(kDiagPath, timeout, n);
  if (!r) return std::nullopt;
  return diagOf(*r);
}

void PanelImpl::SetDiagStatus(int status) {
  MutexLock l(mu_);
  diagStatus_ = status;
}

void PanelImpl::SetLatest(const std::optional<zelk::Latest>& l) {
  MutexLock lk(mu_);
  latest_ = l;
}

Json PanelImpl::latestJson() const {
  MutexLock l(mu_);
  return latest_ ? zelk::LatestJson(*latest_) : Json();
}

// File and bytes exclude each other: setting one clears the other, so the last call decides what
// is served.
void PanelImpl::SetUpdateFile(const std::string& path) {
  MutexLock l(mu_);
  updateFile_ = path;
  updateBytes_.reset();
}

void PanelImpl::SetUpdateBytes(std::string bytes) {
  MutexLock l(mu_);
  updateBytes_ = std::move(bytes);
  updateFile_.clear();
}

void PanelImpl::SetUpdateScript(const UpdateScript& s) {
  MutexLock l(mu_);
  updateScript_ = s;
}

int PanelImpl::UpdateDownloads() const {
  MutexLock l(mu_);
  return downloads_;
}

Json PanelImpl::welcomeFor(const std::string& token) {
  // latestJson() locks mu_ itself, so it has to run before the lock below; calling it afterwards
  // would take the same mutex twice.
  Json lj = latestJson();
  MutexLock l(mu_);
  Json m = {{"t", "welcome"}};
  auto it = pcs_.find(token);
  // A token that is no longer known still gets a welcome, with the default name and an empty id.
  m["name"] = it != pcs_.end() ? it->second.name : opt_.pcName;
  m["pc"] = it != pcs_.end() ? it->second.id : "";
  if (!lj.is_null()) m["latest"] = lj;
  return m;
}

}  // namespace devpanel

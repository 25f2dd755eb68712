// The network side of the development panel: accepting, HTTP routing, the link endpoint
// and the update download. Everything here runs on the panel's io_context thread.
#include <filesystem>
#include <fstream>

#include "devpanel_impl.h"

namespace devpanel {

using asio::as_tuple;
using asio::use_awaitable;

namespace {

constexpr uint64_t kBodyLimit = 64ull << 20;

template <class S>
constexpr bool isTls = !std::is_same_v<S, beast::tcp_stream>;

std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

std::string bearer(const http::request<http::string_body>& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return "";
  std::string_view v = it->value();
  if (v.size() < 7 || (v.substr(0, 7) != "Bearer " && v.substr(0, 7) != "bearer ")) return "";
  return std::string(v.substr(7));
}

// Built outside co_await expressions: g++ 12 cannot keep initializer lists in a frame.
Json failJson(const std::string& e) { return Json{{"ok", false}, {"error", e}}; }
Json okJson(bool ok) { return Json{{"ok", ok}}; }

Json parseBody(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json() : j;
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

// Removes a connection's closer when its coroutine ends.
struct ConnGuard {
  std::map<uint64_t, std::function<void()>>& conns;
  uint64_t id;
  ~ConnGuard() { conns.erase(id); }
};

template <class Stream>
class SessionT final : public Session, public std::enable_shared_from_this<SessionT<Stream>> {
 public:
  SessionT(Stream s, asio::io_context& ioc) : ws(std::move(s)), hold(ioc) {}

  void Enqueue(Outgoing o) override {
    if (closed) return;
    q.push_back(std::move(o));
    if (writing) return;
    writing = true;
    asio::co_spawn(hold.get_executor(), writer(this->shared_from_this()),
                   [](std::exception_ptr) {});
  }

  void CloseNow() {
    closed = true;
    q.clear();
    hold.cancel();
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  static asio::awaitable<void> writer(std::shared_ptr<SessionT> self) {
    while (!self->q.empty() && !self->closed) {
      Outgoing o = std::move(self->q.front());
      self->q.pop_front();
      switch (o.kind) {
        case Outgoing::kText: {
          self->ws.text(true);
          auto [ec, n] =
              co_await self->ws.async_write(asio::buffer(o.data), as_tuple(use_awaitable));
          if (ec) self->q.clear();
          break;
        }
        case Outgoing::kClose: {
          websocket::close_reason cr;
          cr.code = static_cast<uint16_t>(o.code);
          cr.reason = o.data;
          [[maybe_unused]] auto [ec] = co_await self->ws.async_close(cr, as_tuple(use_awaitable));
          self->q.clear();
          break;
        }
        case Outgoing::kDrop:
          self->CloseNow();
          break;
        case Outgoing::kCutFrame: {
          // An unmasked text frame that announces o.bytes and carries half of them.
          std::string f;
          f += static_cast<char>(0x81);
          if (o.bytes < 126) {
            f += static_cast<char>(o.bytes);
          } else if (o.bytes < 65536) {
            f += static_cast<char>(126);
            f += static_cast<char>(o.bytes >> 8);
            f += static_cast<char>(o.bytes & 255);
          } else {
            f += static_cast<char>(127);
            for (int i = 7; i >= 0; i--) f += static_cast<char>((o.bytes >> (i * 8)) & 255);
          }
          f.append(o.bytes / 2, 'a');
          [[maybe_unused]] auto [ec, n] = co_await asio::async_write(
              self->ws.next_layer(), asio::buffer(f), as_tuple(use_awaitable));
          self->CloseNow();
          break;
        }
      }
    }
    self->writing = false;
  }

  websocket::stream<Stream> ws;
  asio::steady_timer hold;  // a silent session waits on it
  std::deque<Outgoing> q;
  bool writing = false;
  bool closed = false;
};

template <class Stream>
asio::awaitable<bool> reply(Stream& s, const http::request<http::string_body>& req, int status,
                            std::string body, const char* type = "application/json") {
  http::response<http::string_body> res(static_cast<http::status>(status), req.version());
  res.set(http::field::server, "zelk-devpanel");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(s, res, as_tuple(use_awaitable));
  co_return !ec && req.keep_alive();
}

template <class Stream>
asio::awaitable<bool> replyJson(Stream& s, const http::request<http::string_body>& req, int status,
                                const Json& j) {
  co_return co_await reply(s, req, status, zelk::DumpJson(j));
}

}  // namespace

asio::awaitable<void> PanelImpl::acceptLoop() {
  for (;;) {
    auto [ec, sock] = co_await acceptor_.async_accept(as_tuple(use_awaitable));
    if (!acceptor_.is_open()) co_return;
    if (ec) {
      asio::steady_timer t(ioc_, std::chrono::milliseconds(50));
      co_await t.async_wait(as_tuple(use_awaitable));
      continue;
    }
    uint64_t id = nextConn_++;
    if (tls_) {
      asio::co_spawn(
          ioc_,
          serveConn(beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(sock)), *tls_),
                    id),
          [](std::exception_ptr) {});
    } else {
      asio::co_spawn(ioc_, serveConn(beast::tcp_stream(std::move(sock)), id),
                     [](std::exception_ptr) {});
    }
  }
}

template <class Stream>
asio::awaitable<void> PanelImpl::serveConn(Stream s, uint64_t connId) {
  ConnGuard guard{conns_, connId};
  conns_[connId] = [&s] {
    boost::system::error_code ec;
    beast::get_lowest_layer(s).socket().close(ec);
  };
  if constexpr (isTls<Stream>) {
    auto [ec] = co_await s.async_handshake(ssl::stream_base::server, as_tuple(use_awaitable));
    if (ec) co_return;
  }
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> p;
    p.body_limit(kBodyLimit);
    auto [ec, n] = co_await http::async_read(s, buf, p, as_tuple(use_awaitable));
    if (ec) break;
    http::request<http::string_body> req = p.release();
    RecordedRequest rec{
        std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& f : req) rec.headers.emplace_back(f.name_string(), f.value());
    {
      MutexLock l(mu_);
      requests_.push_back(std::move(rec));
      cv_.SignalAll();
    }
    if (pathOf(req.target()) == "/ws/pc" && websocket::is_upgrade(req)) {
      co_await runLink(std::move(s), std::move(req), connId);
      co_return;
    }
    bool keep = co_await handleHttp(s, req);
    if (!keep) break;
  }
  boost::system::error_code ec;
  beast::get_lowest_layer(s).socket().shutdown(tcp::socket::shutdown_both, ec);
}

template <class Stream>
asio::awaitable<void> PanelImpl::runLink(Stream s, http::request<http::string_body> req,
                                         uint64_t connId) {
  std::string token = bearer(req);
  LinkScript script;
  bool known;
  {
    MutexLock l(mu_);
    handshakes_++;
    auto it = pcs_.find(token);
    known = !token.empty() && it != pcs_.end();
    if (known) it->second.handshakes++;
    script = linkScript_;
    cv_.SignalAll();
  }
  auto ses = std::make_shared<SessionT<Stream>>(std::move(s), ioc_);
  conns_[connId] = [ses] { ses->CloseNow(); };
  if (script.stallHandshake) {
    ses->hold.expires_at(asio::steady_timer::time_point::max());
    co_await ses->hold.async_wait(as_tuple(use_awaitable));
    co_return;
  }
  if (script.handshakeStatus != 0 || !known) {
    int status = script.handshakeStatus != 0 ? script.handshakeStatus : 401;
    Json body = failJson(status == 401 ? "unknown token" : "scripted");
    co_await replyJson(ses->ws.next_layer(), req, status, body);
    ses->CloseNow();
    co_return;
  }
  websocket::stream_base::timeout to{};
  to.handshake_timeout = std::chrono::seconds(5);
  to.idle_timeout = websocket::stream_base::none();
  to.keep_alive_pings = false;
  ses->ws.set_option(to);
  ses->ws.read_message_max(script.readLimit);
  ses->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& r) { r.set(http::field::server, "zelk-devpanel"); }));
  auto [ec] = co_await ses->ws.async_accept(req, as_tuple(use_awaitable));
  if (ec) co_return;
  ses->token = token;
  {
    MutexLock l(mu_);
    ses->seq = nextSeq_++;
    sessions_.push_back(ses);
    cv_.SignalAll();
  }
  log("devpanel: ПК подключился");
  if (script.silent) {
    ses->hold.expires_at(asio::steady_timer::time_point::max());
    co_await ses->hold.async_wait(as_tuple(use_awaitable));
  } else {
    for (;;) {
      beast::flat_buffer b;
      auto [rec, n] = co_await ses->ws.async_read(b, as_tuple(use_awaitable));
      if (rec) break;
      onLinkMessage(*ses, beast::buffers_to_string(b.data()));
    }
  }
  ses->CloseNow();
  {
    MutexLock l(mu_);
    ses->open = false;
    std::erase(sessions_, ses);
    cv_.SignalAll();
  }
  log("devpanel: ПК отключился");
}

void PanelImpl::onLinkMessage(Session& ses, const std::string& text) {
  Json msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded()) msg = Json(text);
  std::string type = msg.is_object() && msg.contains("t") && msg["t"].is_string()
                         ? msg["t"].get<std::string>()
                         : "";
  bool welcome = false, check = false;
  {
    MutexLock l(mu_);
    messages_.push_back(RecordedMessage{ses.token, msg, text});
    auto pc = pcs_.find(ses.token);
    if (type == "hello") {
      ses.helloSeen = true;
      if (pc != pcs_.end()) pc->second.lastHello = msg;
      welcome = linkScript_.welcome;
    } else if (type == "ping") {
      pings_++;
      if (pc != pcs_.end()) pc->second.pings++;
    } else if (type == "check") {
      check = linkScript_.answerCheck;
    } else if (type == "res" && msg.contains("id") && msg["id"].is_number_integer()) {
      replies_[msg["id"].get<int64_t>()] = msg;
    }
    cv_.SignalAll();
  }
  if (welcome) ses.Enqueue(Outgoing{Outgoing::kText, zelk::DumpJson(welcomeFor(ses.token)), 0, 0});
  if (check) {
    Json m = {{"t", "latest"}};
    Json lj = latestJson();
    if (!lj.is_null()) m["latest"] = lj;
    ses.Enqueue(Outgoing{Outgoing::kText, zelk::DumpJson(m), 0, 0});
  }
}

template <class Stream>
asio::awaitable<bool> PanelImpl::handleHttp(Stream& s,
                                            const http::request<http::string_body>& req) {
  std::string path = pathOf(req.target());
  bool post = req.method() == http::verb::post;
  bool get = req.method() == http::verb::get;
  if (post && path == "/api/pcs/pair/start") {
    int status = 200;
    Json out;
    {
      MutexLock l(mu_);
      pairStarts_++;
      const PairScript& sc = pairScript_;
      if (sc.startStatus != 200) {
        status = sc.startStatus;
        out = {{"ok", false}, {"error", "scripted"}};
      } else if (!sc.startOk) {
        out = {{"ok", false}, {"error", sc.startError}};
      } else {
        PairRec r;
        r.code = pairCode();
        r.secret = randomHex(16);
        r.startBody = parseBody(req.body());
        r.expires = zelk::Clock::now() + std::chrono::seconds(sc.ttl > 0 ? sc.ttl : 600);
        out = {{"ok", true}, {"code", r.code}, {"secret", r.secret}, {"ttl", sc.ttl}};
        pairs_.push_back(std::move(r));
        log("devpanel: код привязки " + pairs_.back().code);
      }
      cv_.SignalAll();
    }
    co_return co_await replyJson(s, req, status, out);
  }
  if (post && path == "/api/pcs/pair/claim") {
    int status = 200;
    Json out;
    {
      MutexLock l(mu_);
      pairClaims_++;
      Json in = parseBody(req.body());
      std::string code = in.is_object() ? in.value("code", "") : "";
      std::string secret = in.is_object() ? in.value("secret", "") : "";
      PairRec* rec = nullptr;
      for (auto& p : pairs_)
        if (p.code == code && p.secret == secret) rec = &p;
      if (pairScript_.claimStatus != 200) {
        status = pairScript_.claimStatus;
        out = {{"ok", false}, {"error", "scripted"}};
      } else if (pairScript_.claimReply) {
        out = *pairScript_.claimReply;
      } else if (!rec) {
        out = {{"ok", false}, {"error", "неизвестный код"}};
      } else if (rec->token.empty() && zelk::Clock::now() >= rec->expires) {
        out = {{"ok", false}, {"expired", true}};
      } else {
        if (!rec->confirmed && autoConfirm_) rec->confirmed = true;
        if (rec->confirmed && rec->token.empty()) {
          rec->token = randomHex(24);
          PcRec pc;
          pc.id = "pc-" + std::to_string(nextPc_++);
          pc.name = opt_.pcName;
          if (pc.name.empty() && rec->startBody.is_object())
            pc.name = rec->startBody.value("name", "ПК");
          pcs_[rec->token] = pc;
          pcOrder_.push_back(rec->token);
          issued_.push_back(rec->token);
          log("devpanel: ПК привязан, " + pc.id);
        }
        if (!rec->token.empty()) {
          const PcRec& pc = pcs_[rec->token];
          out = {{"ok", true}, {"id", pc.id}, {"token", rec->token}, {"name", pc.name}};
        } else {
          out = {{"ok", false}, {"wait", true}};
        }
      }
      cv_.SignalAll();
    }
    co_return co_await replyJson(s, req, status, out);
  }
  if (post && path == "/api/pcs/diag") {
    int status;
    {
      MutexLock l(mu_);
      status = diagStatus_;
    }
    co_return co_await replyJson(s, req, status, okJson(status == 200));
  }
  if (get && path == "/api/pcs/update") co_return co_await serveUpdate(s, req);
  if (get && (path == "/" || path == "/index.html"))
    co_return co_await reply(s, req, 200, kPageHtml, "text/html; charset=utf-8");
  if (path.starts_with("/dev/")) {
    auto [status, out] = co_await devApi(path, parseBody(req.body()));
    co_return co_await replyJson(s, req, status, out);
  }
  co_return co_await replyJson(s, req, 404, failJson("not found"));
}

template <class Stream>
asio::awaitable<bool> PanelImpl::serveUpdate(Stream& s,
                                             const http::request<http::string_body>& req) {
  UpdateScript sc;
  std::optional<std::string> bytes;
  std::string file;
  {
    MutexLock l(mu_);
    sc = updateScript_;
    bytes = updateBytes_;
    file = updateFile_;
  }
  if (sc.requireToken && !knownToken(bearer(req)))
    co_return co_await replyJson(s, req, 401, failJson("unknown token"));
  if (sc.status != 200) co_return co_await replyJson(s, req, sc.status, failJson("scripted"));
  uint64_t size = 0;
  std::ifstream in;
  if (bytes) {
    size = bytes->size();
  } else if (!file.empty()) {
    std::error_code ec;
    size = std::filesystem::file_size(file, ec);
    in.open(file, std::ios::binary);
    if (ec || !in) co_return co_await replyJson(s, req, 500, failJson("no file"));
  } else {
    co_return co_await replyJson(s, req, 404, failJson("no package"));
  }
  {
    MutexLock l(mu_);
    downloads_++;
    cv_.SignalAll();
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nServer: zelk-devpanel\r\nContent-Type: application/zip\r\n";
  head += sc.chunked ? "Transfer-Encoding: chunked\r\n"
                     : "Content-Length: " + std::to_string(size) + "\r\n";
  head += "Connection: close\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(head), as_tuple(use_awaitable));
  if (ec) co_return false;
  uint64_t send = sc.cutAfter ? std::min(*sc.cutAfter, size) : size;
  std::vector<char> piece(256 * 1024);
  for (uint64_t off = 0; off < send;) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(piece.size(), send - off));
    if (bytes) {
      std::copy_n(bytes->data() + off, len, piece.data());
    } else {
      in.read(piece.data(), static_cast<std::streamsize>(len));
      if (static_cast<size_t>(in.gcount()) != len) break;  // the file shrank: cut short
    }
    std::string frame;
    if (sc.chunked) {
      char hex[32];
      snprintf(hex, sizeof hex, "%zx\r\n", len);
      frame = hex;
    }
    std::vector<asio::const_buffer> bufs{asio::buffer(frame), asio::buffer(piece.data(), len)};
    if (sc.chunked) bufs.push_back(asio::buffer("\r\n", 2));
    auto [ec2, n2] = co_await asio::async_write(s, bufs, as_tuple(use_awaitable));
    if (ec2) co_return false;
    off += len;
  }
  if (sc.chunked && !sc.cutAfter) {
    [[maybe_unused]] auto [ec3, n3] =
        co_await asio::async_write(s, asio::buffer("0\r\n\r\n", 5), as_tuple(use_awaitable));
  }
  boost::system::error_code ignore;
  beast::get_lowest_layer(s).socket().shutdown(tcp::socket::shutdown_both, ignore);
  co_return false;
}

asio::awaitable<std::pair<int, Json>> PanelImpl::devApi(const std::string& path, const Json& in) {
  auto str = [&](const char* k) {
    return in.is_object() && in.contains(k) && in[k].is_string() ? in[k].get<std::string>() : "";
  };
  auto result = [](const Result<void>& r) -> std::pair<int, Json> {
    if (r) return {200, Json{{"ok", true}}};
    return {400, Json{{"ok", false}, {"error", r.error().Text()}}};
  };
  std::string pc = str("pc");
  if (path == "/dev/pcs") {
    Json pcs = Json::array(), pairs = Json::array();
    for (const auto& p : Pcs())
      pcs.push_back({{"token", p.token},
                     {"id", p.id},
                     {"name", p.name},
                     {"connected", p.connected},
                     {"hello", p.lastHello},
                     {"handshakes", p.handshakes},
                     {"pings", p.pings}});
    for (const auto& p : Pairs())
      pairs.push_back({{"code", p.code},
                       {"confirmed", p.confirmed},
                       {"expired", p.expired},
                       {"start", p.startBody}});
    Json lj = latestJson();
    co_return std::pair<int, Json>{
        200, Json{{"ok", true}, {"pcs", pcs}, {"pairs", pairs}, {"latest", lj}}};
  }
  if (path == "/dev/messages") {
    Json list = Json::array();
    auto all = Messages("");
    size_t from = all.size() > 200 ? all.size() - 200 : 0;
    for (size_t i = from; i < all.size(); i++)
      list.push_back({{"pc", all[i].pc}, {"msg", all[i].msg}});
    co_return std::pair<int, Json>{200, Json{{"ok", true}, {"messages", list}}};
  }
  if (path == "/dev/send") {
    std::string op = str("op");
    if (op.empty()) co_return std::pair<int, Json>{400, Json{{"ok", false}, {"error", "нет op"}}};
    Json args = in.is_object() && in.contains("args") ? in["args"] : Json::object();
    std::string who = str("who");
    double secs = in.is_object() && in.contains("timeout") && in["timeout"].is_number()
                      ? in["timeout"].get<double>()
                      : 60;
    auto id = SendRequest(pc, op, args, who.empty() ? "человек у панели" : who);
    if (!id) co_return std::pair<int, Json>{400, Json{{"ok", false}, {"error", id.error().Text()}}};
    auto deadline =
        zelk::Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(secs * 1000));
    asio::steady_timer t(ioc_);
    for (;;) {
      {
        MutexLock l(mu_);
        auto it = replies_.find(*id);
        if (it != replies_.end())
          co_return std::pair<int, Json>{200, Json{{"ok", true}, {"reply", it->second}}};
      }
      if (zelk::Clock::now() >= deadline) break;
      t.expires_after(std::chrono::milliseconds(20));
      auto [ec] = co_await t.async_wait(as_tuple(use_awaitable));
      if (ec) break;
    }
    co_return std::pair<int, Json>{504, Json{{"ok", false}, {"error", "нет ответа"}, {"id", *id}}};
  }
  if (path == "/dev/confirm") co_return result(Confirm(str("code")));
  if (path == "/dev/access") {
    std::optional<bool> on;
    if (in.is_object() && in.contains("on") && in["on"].is_boolean()) on = in["on"].get<bool>();
    co_return result(SendAccess(pc, on, str("who")));
  }
  if (path == "/dev/notify") co_return result(SendNotify(pc, in));
  if (path == "/dev/revoke") {
    std::string token = pc;
    if (token.empty()) {
      MutexLock l(mu_);
      if (auto s = findLocked("")) token = s->token;
    }
    auto r = SendRevoked(token);
    ForgetToken(token);
    co_return result(r);
  }
  if (path == "/dev/close") {
    int code = in.is_object() && in.contains("code") && in["code"].is_number_integer()
                   ? in["code"].get<int>()
                   : 4409;
    co_return result(CloseLink(pc, code, str("reason")));
  }
  if (path == "/dev/drop") co_return result(Drop(pc));
  if (path == "/dev/latest") {
    std::optional<zelk::Latest> l;
    if (!str("version").empty()) {
      l = zelk::Latest{
          str("version"), str("sha256"),
          in.contains("size") && in["size"].is_number_integer() ? in["size"].get<int64_t>() : 0};
    }
    SetLatest(l);
    // Announced at once to every connected computer.
    for (const auto& p : Pcs())
      if (p.connected) (void)SendLatest(p.token, l);
    co_return std::pair<int, Json>{200, Json{{"ok", true}}};
  }
  if (path == "/dev/raw") co_return result(SendRaw(pc, str("text")));
  co_return std::pair<int, Json>{404, Json{{"ok", false}, {"error", "not found"}}};
}

}  // namespace devpanel

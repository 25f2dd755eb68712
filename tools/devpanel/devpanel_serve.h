// The network side's coroutines, templates over the stream (plain TCP or TLS). Each is
// instantiated once per stream type in a unit of its own (devpanel_serve_*.cpp): together in
// one unit they take minutes and gigabytes to compile. Everything here runs on the panel's
// io_context thread.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/cleanup.h"
#include "devpanel_impl.h"
#include "devpanel_live.h"
#include "devpanel_page.h"
#include "mcp_server.h"

namespace devpanel {

using asio::as_tuple;
using asio::use_awaitable;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr uint64_t kBodyLimit = 64ull << 20;

template <class S>
constexpr bool isTls = !std::is_same_v<S, beast::tcp_stream>;

// Helpers that do not depend on the stream, in devpanel_serve.cpp.
std::string pathOf(std::string_view target);
std::string bearer(const http::request<http::string_body>& req);
// The head of an unmasked text frame announcing `bytes` of payload.
std::string textFrameHead(uint64_t bytes);
std::string halfFrame(uint64_t bytes);
// How writeFrameNow ended: whole, not begun (the socket takes nothing now), failed before
// any byte, begun (the socket took part of it: the rest must go out before anything else),
// or given up mid-frame (the connection is then unusable).
enum class DirectWrite { kSent, kBusy, kFailed, kPartial, kBroken };
// Writes `text` as one unmasked text frame to the socket `fd` from the calling thread, as
// far as the socket takes it at once; on kPartial, `unsent` is the frame's remainder.
DirectWrite writeFrameNow(int fd, const std::string& text, std::string* unsent);
// Larger messages always go through the io_context thread's writer.
constexpr size_t kDirectLimit = 64u << 10;
std::string closeFrame(int code, const std::string& reason);
std::string packageHead(bool chunked, uint64_t size);

template <class Stream>
class SessionT final : public Session, public std::enable_shared_from_this<SessionT<Stream>> {
 public:
  SessionT(Stream s, asio::io_context& ioc) : ws(std::move(s)), hold(ioc) {}
  ~SessionT() override {
    MutexLock l(wmu);
    closeDirect();
  }

  // A small text message goes out from the calling thread when the connection takes it at
  // once: plain TCP, and nothing else posted, queued or being written, so order holds. That
  // spares a request the hand-off to the io_context thread.
  size_t Unsent() override EXCLUDES(wmu) {
    MutexLock l(wmu);
    return queue.size() + static_cast<size_t>(posted);
  }

  void Send(Outgoing o) override EXCLUDES(wmu) {
    {
      MutexLock l(wmu);
      if (closed) return;
      if (o.kind == Outgoing::kText && o.data.size() <= kDirectLimit && directFd >= 0 &&
          posted == 0 && !writing && queue.empty()) {
        std::string rest;
        switch (writeFrameNow(directFd, o.data, &rest)) {
          case DirectWrite::kSent:
          case DirectWrite::kFailed:  // as a failed write of the writer: the message is lost
            return;
          case DirectWrite::kBroken:
            closed = true;
            queue.clear();
            asio::post(hold.get_executor(),
                       [self = this->shared_from_this()] { self->CloseNow(); });
            return;
          case DirectWrite::kPartial:  // posted first, so it stays ahead of later messages
            o = Outgoing{Outgoing::kRaw, std::move(rest), 0, 0};
            break;
          case DirectWrite::kBusy:
            break;
        }
      }
      posted++;
    }
    asio::post(hold.get_executor(), [self = this->shared_from_this(), o = std::move(o)]() mutable {
      self->push(std::move(o), true);
    });
  }

  void Enqueue(Outgoing o) override { push(std::move(o), false); }

  // io_context thread, once the handshake is done: a second descriptor of the socket for
  // Send's own writes, which Beast's stream (not safe across threads) never sees. Beast's own
  // answers to control frames (a pong, the reply to a close the computer starts) are not
  // ordered with them; our computers send no pings and start a close only as they go.
  void AllowDirect() EXCLUDES(wmu) {
    if constexpr (!isTls<Stream>) {
      MutexLock l(wmu);
      directFd = ::dup(beast::get_lowest_layer(ws).socket().native_handle());
    }
  }

  // From now on every message goes through the writer (and Beast's rules).
  void StopDirect() EXCLUDES(wmu) {
    MutexLock l(wmu);
    closeDirect();
  }

  void CloseNow() EXCLUDES(wmu) {
    {
      MutexLock l(wmu);
      closed = true;
      queue.clear();
      closeDirect();
    }
    hold.cancel();
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  // Ends the connection with a TCP reset instead of an orderly end.
  void ResetNow() EXCLUDES(wmu) {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).socket().set_option(asio::socket_base::linger(true, 0), ec);
    {
      MutexLock l(wmu);
      closed = true;
      queue.clear();
      closeDirect();  // the reset goes out when the last descriptor closes
    }
    hold.cancel();
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  // Called by the stream when a control frame arrives: a close frame answering the panel's
  // own may be the cue for a reset.
  void OnControl(websocket::frame_type kind) {
    if (kind == websocket::frame_type::close && resetOnPeerClose) ResetNow();
  }

  // Sends what is queued, one at a time; instantiated in devpanel_serve_write_*.cpp.
  static asio::awaitable<void> writer(std::shared_ptr<SessionT> self);

  // Keeps the connection open, doing nothing, until CloseNow.
  asio::awaitable<void> HoldOpen() {
    hold.expires_at(asio::steady_timer::time_point::max());
    co_await hold.async_wait(as_tuple(use_awaitable));
  }

  // The next queued thing to do, taken off the queue; none once it is empty or closed, and
  // then the writer is no longer running.
  std::optional<Outgoing> nextToWrite() EXCLUDES(wmu) {
    MutexLock l(wmu);
    if (queue.empty() || closed) {
      writing = false;
      return std::nullopt;
    }
    Outgoing o = std::move(queue.front());
    queue.pop_front();
    return o;
  }
  void dropQueued() EXCLUDES(wmu) {
    MutexLock l(wmu);
    queue.clear();
  }

  websocket::stream<Stream> ws;
  asio::steady_timer hold;        // a stalled or silent session waits on it
  bool resetOnPeerClose = false;  // a scripted close ends with a reset; io_context thread

 private:
  // io_context thread: queues `o` (one Send posted when `wasPosted`) and starts the writer.
  void push(Outgoing o, bool wasPosted) EXCLUDES(wmu) {
    {
      MutexLock l(wmu);
      if (wasPosted) posted--;
      if (closed) return;
      queue.push_back(std::move(o));
      if (writing) return;
      writing = true;
    }
    asio::co_spawn(hold.get_executor(), writer(this->shared_from_this()),
                   [](std::exception_ptr) {});
  }
  void closeDirect() REQUIRES(wmu) {
    if (directFd >= 0) ::close(directFd);
    directFd = -1;
  }

  // The writing side, shared by the io_context thread and the threads that Send.
  zelk::Mutex wmu;
  std::deque<Outgoing> queue GUARDED_BY(wmu);
  bool writing GUARDED_BY(wmu) = false;  // the writer coroutine runs
  bool closed GUARDED_BY(wmu) = false;
  int posted GUARDED_BY(wmu) = 0;     // Sends on their way to the io_context thread
  int directFd GUARDED_BY(wmu) = -1;  // the socket's second descriptor, plain TCP only
};

template <class Stream>
asio::awaitable<void> SessionT<Stream>::writer(std::shared_ptr<SessionT> self) {
  while (std::optional<Outgoing> next = self->nextToWrite()) {
    Outgoing& o = *next;
    switch (o.kind) {
      case Outgoing::kText:
      case Outgoing::kBinary: {
        self->ws.text(o.kind == Outgoing::kText);
        auto [ec, n] = co_await self->ws.async_write(asio::buffer(o.data), as_tuple(use_awaitable));
        if (ec) self->dropQueued();
        break;
      }
      case Outgoing::kClose: {
        self->StopDirect();  // nothing may follow the close frame
        if (o.end != CloseEnd::kHandshake) {
          // Past Beast: it would wait for the computer's answer before ending TCP.
          std::string f = closeFrame(o.code, o.data);
          self->resetOnPeerClose = o.end == CloseEnd::kReset;
          [[maybe_unused]] auto [ec, n] = co_await asio::async_write(
              self->ws.next_layer(), asio::buffer(f), as_tuple(use_awaitable));
          if (o.end == CloseEnd::kCutTcp || ec) self->CloseNow();
          self->dropQueued();
          break;
        }
        websocket::close_reason cr;
        cr.code = static_cast<uint16_t>(o.code);
        cr.reason = o.data;
        [[maybe_unused]] auto [ec] = co_await self->ws.async_close(cr, as_tuple(use_awaitable));
        self->dropQueued();
        break;
      }
      case Outgoing::kDrop:
        self->CloseNow();
        break;
      case Outgoing::kRaw: {
        auto [ec, n] = co_await asio::async_write(self->ws.next_layer(), asio::buffer(o.data),
                                                  as_tuple(use_awaitable));
        if (ec) self->dropQueued();
        break;
      }
      case Outgoing::kCutFrame: {
        std::string f = halfFrame(o.bytes);
        [[maybe_unused]] auto [ec, n] = co_await asio::async_write(
            self->ws.next_layer(), asio::buffer(f), as_tuple(use_awaitable));
        self->CloseNow();
        break;
      }
    }
  }
}

using HeaderList = std::vector<std::pair<std::string_view, std::string_view>>;

template <class Stream>
asio::awaitable<bool> reply(Stream& s, const http::request<http::string_body>& req, int status,
                            std::string body, const char* type = "application/json",
                            HeaderList extra = {}) {
  http::response<http::string_body> res(static_cast<http::status>(status), req.version());
  res.set(http::field::server, "zelk-devpanel");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  for (const auto& [name, value] : extra) res.set(name, value);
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

template <class Stream>
asio::awaitable<void> PanelImpl::serveConn(Stream s, uint64_t connId) {
  // The connection's closer goes with its coroutine.
  zelk::Cleanup forgetCloser([this, connId] { conns_.erase(connId); });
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
    RecordedRequest rec{std::string(req.method_string()),
                        std::string(req.target()),
                        {},
                        req.body(),
                        zelk::Clock::now()};
    for (const auto& f : req) rec.headers.emplace_back(f.name_string(), f.value());
    {
      MutexLock l(mu_);
      requests_.push_back(std::move(rec));
      cv_.SignalAll();
    }
    if (auto refused = refusal(guard_, req)) {
      if (!co_await replyJson(s, req, refused->status, failJson(refused->text))) break;
      continue;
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
  auto [script, known] = admitLink(token);
  auto ses = std::make_shared<SessionT<Stream>>(std::move(s), ioc_);
  conns_[connId] = [ses] { ses->CloseNow(); };
  if (script.stallHandshake) {
    co_await ses->HoldOpen();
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
  // The stream lives in the session, so the callback never outlives it.
  ses->ws.control_callback(
      [s = ses.get()](websocket::frame_type kind, beast::string_view) { s->OnControl(kind); });
  auto [ec] = co_await ses->ws.async_accept(req, as_tuple(use_awaitable));
  if (ec) co_return;
  ses->AllowDirect();
  ses->token = token;
  addSession(ses);
  if (script.silent) {
    co_await ses->HoldOpen();
  } else {
    for (;;) {
      // Paused, the link is looked at again now and then; a closed one fails its next read.
      while (readingPaused_) {
        asio::steady_timer later(ioc_, std::chrono::milliseconds(5));
        co_await later.async_wait(as_tuple(use_awaitable));
      }
      beast::flat_buffer b;
      auto [rec, n] = co_await ses->ws.async_read(b, as_tuple(use_awaitable));
      if (rec) {
        if (rec == websocket::error::closed || ses->ws.reason().code != websocket::close_code::none)
          recordClose(ses->ws.reason().code);
        break;
      }
      onLinkMessage(*ses, beast::buffers_to_string(b.data()));
    }
  }
  ses->CloseNow();
  removeSession(ses);
}

template <class Stream>
asio::awaitable<bool> PanelImpl::handleHttp(Stream& s,
                                            const http::request<http::string_body>& req) {
  std::string path = pathOf(req.target());
  bool post = req.method() == http::verb::post;
  bool get = req.method() == http::verb::get;
  if (get && path == "/api/pcs/update") co_return co_await serveUpdate(s, req);
  if (path == "/mcp" && mcp_) {
    co_return co_await mcp_->Serve(req, [&s](std::string text) -> asio::awaitable<bool> {
      auto [ec, n] = co_await asio::async_write(s, asio::buffer(text), as_tuple(use_awaitable));
      co_return !ec;
    });
  }
  if (get && (path == "/" || path == "/index.html")) {
    HeaderList policy{{"Content-Security-Policy", pagePolicy()}};
    co_return co_await reply(s, req, 200, pageHtml(), "text/html; charset=utf-8", policy);
  }
  if (get && path == "/dev/events") co_return co_await serveLive(s);
  Reply r;
  if (post && path == "/api/pcs/pair/start") {
    r = pairStart(req.body());
  } else if (post && path == "/api/pcs/pair/claim") {
    r = pairClaim(req.body());
  } else if (post && path == "/api/pcs/diag") {
    r = diag();
  } else if (path.starts_with("/dev/")) {
    r = co_await devApi(path, req.body());
  } else {
    r = Reply{404, failJson("not found")};
  }
  co_return co_await replyJson(s, req, r.status, r.body);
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
  std::string head = packageHead(sc.chunked, size);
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

// One unit per line (devpanel_serve_*.cpp); serveConn brings in handleHttp and serveUpdate.
extern template asio::awaitable<void> SessionT<beast::tcp_stream>::writer(
    std::shared_ptr<SessionT<beast::tcp_stream>>);
extern template asio::awaitable<void> SessionT<TlsStream>::writer(
    std::shared_ptr<SessionT<TlsStream>>);
extern template asio::awaitable<void> PanelImpl::serveConn(beast::tcp_stream, uint64_t);
extern template asio::awaitable<void> PanelImpl::serveConn(TlsStream, uint64_t);
extern template asio::awaitable<void> PanelImpl::runLink(beast::tcp_stream,
                                                         http::request<http::string_body>,
                                                         uint64_t);
extern template asio::awaitable<void> PanelImpl::runLink(TlsStream,
                                                         http::request<http::string_body>,
                                                         uint64_t);

}  // namespace devpanel

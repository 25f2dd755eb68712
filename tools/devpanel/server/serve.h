// The network side's coroutines, templates over the stream (plain TCP or TLS). Each is
// instantiated once per stream type in a unit of its own (http_*.cpp, link_*.cpp): together
// in one unit they take minutes and gigabytes to compile. Network thread.
#pragma once

#include <filesystem>
#include <fstream>

#include "base/cleanup.h"
#include "console/console.h"
#include "console/page.h"
#include "mcp/server.h"
#include "server/server.h"
#include "server/session.h"

namespace devpanel {

// The longest bodies read: of the operator's side (/dev/, /mcp), of the computers' pairing
// requests, of their diagnostic reports, and of anything else.
constexpr uint64_t kOperatorBody = 64ull << 20;
constexpr uint64_t kPairBody = 64u << 10;
constexpr uint64_t kDiagBody = 1u << 20;
constexpr uint64_t kOtherBody = 64u << 10;
// The most a link's read buffer keeps between messages.
constexpr size_t kKeptReadBuffer = 16u << 20;
// How long, and how much, an unread request is discarded for before its connection closes.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr uint64_t kDrainBytes = 4u << 20;

// Helpers that do not depend on the stream, in server.cpp.
std::string pathOf(std::string_view target);
std::string bearer(const http::request<http::string_body>& req);
uint64_t bodyLimit(std::string_view path);
RecordedRequest recordOf(const http::request<http::string_body>& req);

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
HttpWrite writerOf(Stream& s) {
  return [&s](std::string text) -> asio::awaitable<bool> {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(text), as_tuple(use_awaitable));
    co_return !ec;
  };
}

// Ends a connection whose request is not read whole after its answer: the sending side is
// shut, and what the peer still sends is discarded for a moment, so that closing with its
// data unread does not reset the connection before the answer is read.
template <class Stream>
asio::awaitable<void> endUnread(Stream& s) {
  auto& tcp = beast::get_lowest_layer(s);
  boost::system::error_code ec;
  tcp.socket().shutdown(tcp::socket::shutdown_send, ec);
  tcp.expires_after(kDrainTime);
  std::vector<char> sink(64u << 10);
  for (uint64_t drained = 0; drained < kDrainBytes;) {
    auto [rec, n] = co_await tcp.async_read_some(asio::buffer(sink), as_tuple(use_awaitable));
    if (rec) break;
    drained += n;
  }
}

inline const Refusal kTooLong{413, "тело запроса слишком велико"};

// Answers a request that is not served, and ends its connection.
template <class Stream>
asio::awaitable<void> refuse(Stream& s, http::request<http::string_body> head, Refusal why) {
  head.keep_alive(false);
  HeaderList extra;
  if (!why.challenge.empty()) extra.emplace_back("WWW-Authenticate", why.challenge);
  if (why.page) {
    extra.emplace_back("Content-Security-Policy", refusalPagePolicy());
    co_await reply(s, head, why.status, refusalPageHtml(why.text), "text/html; charset=utf-8",
                   std::move(extra));
  } else {
    co_await reply(s, head, why.status, zelk::DumpJson(failJson(why.text)), "application/json",
                   std::move(extra));
  }
  co_await endUnread(s);
}

template <class Stream>
asio::awaitable<void> Server::serveConn(Stream s, uint64_t connId) {
  // The connection's closer goes with its coroutine.
  zelk::Cleanup forgetCloser([conns = conns_, connId] { conns->erase(connId); });
  boost::system::error_code peerEc;
  const auto peer = beast::get_lowest_layer(s).socket().remote_endpoint(peerEc);
  const bool admitted = admit(connId, peerEc ? "" : peer.address().to_string(), [&s] {
    boost::system::error_code ec;
    beast::get_lowest_layer(s).socket().close(ec);
  });
  if (!admitted) co_return;
  beast::get_lowest_layer(s).expires_after(kRequestTime);
  if constexpr (isTls<Stream>) {
    auto [ec] = co_await s.async_handshake(ssl::stream_base::server, as_tuple(use_awaitable));
    if (ec) co_return;
  }
  beast::flat_buffer buf;
  for (;;) {
    setReading(connId, true);
    beast::get_lowest_layer(s).expires_after(kRequestTime);
    http::request_parser<http::string_body> p;
    p.body_limit(boost::none);  // the path's limit applies once the guard has seen the head
    auto [ec, n] = co_await http::async_read_header(s, buf, p, as_tuple(use_awaitable));
    if (ec) break;
    // The guard sees the head first: a refused request is neither read further nor recorded.
    const std::string path = pathOf(p.get().target());
    const uint64_t limit = bodyLimit(path);
    std::optional<Refusal> refused = refusal(guard_, p.get());
    if (!refused && p.content_length() && *p.content_length() > limit) refused = kTooLong;
    if (refused) {
      co_await refuse(s, p.release(), *refused);
      co_return;
    }
    p.body_limit(limit);  // for a chunked body, whose length shows as it is read
    if (p.get()[http::field::expect] == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [cec, cn] = co_await asio::async_write(
          s, asio::buffer(kContinue.data(), kContinue.size()), as_tuple(use_awaitable));
      if (cec) break;
    }
    auto [bec, bn] = co_await http::async_read(s, buf, p, as_tuple(use_awaitable));
    if (bec == http::error::body_limit) {
      co_await refuse(s, p.release(), kTooLong);
      co_return;
    }
    if (bec) break;
    beast::get_lowest_layer(s).expires_never();
    setReading(connId, false);
    http::request<http::string_body> req = p.release();
    records_.RecordRequest(recordOf(req));
    if (path == "/ws/pc" && websocket::is_upgrade(req)) {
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
asio::awaitable<void> Server::runLink(Stream s, http::request<http::string_body> req,
                                      uint64_t connId) {
  std::string token = bearer(req);
  auto [script, known] = records_.AdmitLink(token);
  auto ses = std::make_shared<SessionT<Stream>>(token, std::move(s), ioc_);
  (*conns_)[connId].close = [ses] { ses->CloseNow(); };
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
  records_.AddLink(ses);
  if (script.silent) {
    co_await ses->HoldOpen();
  } else {
    // One buffer for the link's messages, so that a large one does not grow a new one from
    // nothing each time; given back once it holds more than a large message needs.
    beast::flat_buffer b;
    for (;;) {
      // Paused, the link is looked at again now and then; a closed one fails its next read.
      while (readingPaused_) {
        asio::steady_timer later(ioc_, std::chrono::milliseconds(5));
        co_await later.async_wait(as_tuple(use_awaitable));
      }
      auto [rec, n] = co_await ses->ws.async_read(b, as_tuple(use_awaitable));
      if (rec) {
        if (rec == websocket::error::closed || ses->ws.reason().code != websocket::close_code::none)
          records_.RecordClose(ses->ws.reason().code);
        break;
      }
      const auto data = b.cdata();  // flat: one piece
      Records::Response answer = records_.OnMessage(
          *ses, std::string_view(static_cast<const char*>(data.data()), data.size()));
      b.consume(b.size());
      if (b.capacity() > kKeptReadBuffer) b.shrink_to_fit();
      if (answer.message) {
        ses->Enqueue(Outgoing{Outgoing::kText, zelk::DumpJson(*answer.message), 0, 0});
      }
    }
  }
  ses->CloseNow();
  records_.RemoveLink(*ses);
}

template <class Stream>
asio::awaitable<bool> Server::handleHttp(Stream& s, const http::request<http::string_body>& req) {
  std::string path = pathOf(req.target());
  bool post = req.method() == http::verb::post;
  bool get = req.method() == http::verb::get;
  if (get && path == "/api/pcs/update") co_return co_await serveUpdate(s, req);
  if (path == "/mcp" && mcp_) co_return co_await mcp_->Serve(req, writerOf(s));
  if (get && (path == "/" || path == "/index.html")) {
    HeaderList policy{{"Content-Security-Policy", pagePolicy()}};
    co_return co_await reply(s, req, 200, pageHtml(), "text/html; charset=utf-8", policy);
  }
  if (get && path == "/dev/events") co_return co_await console_->Live(writerOf(s));
  Reply r;
  if (post && path == "/api/pcs/pair/start") {
    r = records_.PairStart(req.body());
  } else if (post && path == "/api/pcs/pair/claim") {
    r = records_.PairClaim(req.body());
  } else if (post && path == "/api/pcs/diag") {
    const int status = records_.DiagStatus();
    r = Reply{status, Json{{"ok", status == 200}}};
  } else if (path.starts_with("/dev/")) {
    r = co_await console_->Api(path, req.body());
  } else {
    r = failReply(404, "not found");
  }
  co_return co_await replyJson(s, req, r.status, r.body);
}

template <class Stream>
asio::awaitable<bool> Server::serveUpdate(Stream& s, const http::request<http::string_body>& req) {
  const Records::UpdatePlan plan = records_.Update();
  const UpdateScript& sc = plan.script;
  if (sc.requireToken && !records_.KnownToken(bearer(req)))
    co_return co_await replyJson(s, req, 401, failJson("unknown token"));
  if (sc.status != 200) co_return co_await replyJson(s, req, sc.status, failJson("scripted"));
  uint64_t size = 0;
  std::ifstream in;
  if (plan.bytes) {
    size = plan.bytes->size();
  } else if (!plan.file.empty()) {
    std::error_code ec;
    size = std::filesystem::file_size(plan.file, ec);
    in.open(plan.file, std::ios::binary);
    if (ec || !in) co_return co_await replyJson(s, req, 500, failJson("no file"));
  } else {
    co_return co_await replyJson(s, req, 404, failJson("no package"));
  }
  records_.CountDownload();
  std::string head = packageHead(sc.chunked, size);
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(head), as_tuple(use_awaitable));
  if (ec) co_return false;
  uint64_t send = sc.cutAfter ? std::min(*sc.cutAfter, size) : size;
  std::vector<char> piece(256 * 1024);
  for (uint64_t off = 0; off < send;) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(piece.size(), send - off));
    if (plan.bytes) {
      std::copy_n(plan.bytes->data() + off, len, piece.data());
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

// One unit per line (http_*.cpp, link_*.cpp); serveConn brings in handleHttp and serveUpdate.
extern template asio::awaitable<void> Server::serveConn(beast::tcp_stream, uint64_t);
extern template asio::awaitable<void> Server::serveConn(TlsStream, uint64_t);
extern template asio::awaitable<void> Server::runLink(beast::tcp_stream,
                                                      http::request<http::string_body>, uint64_t);
extern template asio::awaitable<void> Server::runLink(TlsStream, http::request<http::string_body>,
                                                      uint64_t);

}  // namespace devpanel

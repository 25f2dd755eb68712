// The transport shared by everything that talks to the panel: HTTP exchanges (pairing,
// update download, diagnostic report) and the WebSocket link.
//
// TLS verifies the server against the system trust store with SNI, unless the Transport was
// made insecure (-insecure). Proxies come from the environment as users expect: HTTPS_PROXY
// / https_proxy for https and wss, HTTP_PROXY / http_proxy for http and ws, NO_PROXY /
// no_proxy for exceptions; https and wss go through an HTTP CONNECT tunnel. Every
// connection has TCP keep-alive, probing after about 30 s idle.
// A Transport is safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zelk {

class Transport {
 public:
  virtual ~Transport() = default;
};

// A transport with the proxy settings of the current environment.
std::unique_ptr<Transport> NewTransport(bool insecure);

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most bytes of an answer collected into memory: the panel's JSON answers are a few
// hundred bytes, and anything larger (a package) goes to a body sink piece by piece.
constexpr size_t kMaxCollectedBody = 1u << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The most body bytes collected into the response when no sink takes them.
  size_t maxBody = kMaxCollectedBody;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // empty when a body sink took the bytes
};

// Called once with the status before the body; an error stops the exchange and is returned.
using StatusHook = std::function<Result<void>(int status)>;
// Receives the body in pieces as they arrive; an error stops the exchange and is returned.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// One HTTP exchange under `ctx` and a limit of `limit` for the whole of it. Without a sink
// the body is collected into the response, at most req.maxBody bytes of it: a longer one
// (by its Content-Length, or as it comes) fails with "ответ больше %d байт" without the rest
// being read. Fails on transport errors, the limit, the end of `ctx`, a body cut short, or an
// error of the hook or sink.
Result<HttpResponse> HttpDo(Transport& t, const ContextPtr& ctx, const HttpRequest& req,
                            Duration limit, const StatusHook& onStatus = {},
                            const BodySink& sink = {});

// One WebSocket connection. Read is called by one task at a time. Write may be called from
// any number of tasks at once, also while a Read is in progress: messages go out one at a
// time, in the order Write was called, each whole as one frame. Close may be called from
// any task at any time, and ends a Read and every Write in progress.
class WsConn {
 public:
  virtual ~WsConn() = default;
  // The next whole text message. A binary message is read whole and dropped: Read fails with
  // errBinaryMessage and the connection stays usable for the next Read. Otherwise fails on a
  // closed connection, a message over the read limit (the connection is then unusable), or a
  // transport error; after a close by the peer, CloseCode()/CloseReason() tell its frame.
  virtual Result<std::string> Read() = 0;
  // Writes one text message and returns once it is sent or has failed, at most `limit` after
  // the call, time spent waiting behind other writes included. Fails with:
  //   "websocket: соединение закрыто" after Close, or after a write that ran out of time;
  //   "websocket: время записи истекло" when `limit` passes. A message still waiting for its
  //     turn is simply dropped; one already going out gives up the connection;
  //   the transport error of a failed write, for it and every waiting and later write.
  Result<void> Write(std::string_view text, Duration limit) {
    return Write(std::span<const std::string_view>(&text, 1), limit);
  }
  // The same for one message given in pieces, sent joined in order without being copied
  // together first; the pieces must stay alive until Write returns.
  virtual Result<void> Write(std::span<const std::string_view> pieces, Duration limit) = 0;
  // Closes at once, without a closing handshake. Idempotent.
  virtual void Close() = 0;
  // Largest incoming message in bytes (default 64 MiB).
  virtual void SetReadLimit(uint64_t bytes) = 0;
  // The close frame received from the peer: code 0 when none was received.
  virtual int CloseCode() const = 0;
  virtual std::string CloseReason() const = 0;
};

// What WsConn::Read gives for a binary message; the only Read failure after which the
// connection goes on.
extern const Error& errBinaryMessage;

struct WsDialFailure {
  Error error;
  int httpStatus = 0;  // the handshake's HTTP status when the server answered with one
};

// Opens a WebSocket (ws:// or wss://) with the extra request headers, no subprotocol and no
// compression, within `limit` for the opening handshake, also ended by `ctx`.
std::expected<std::unique_ptr<WsConn>, WsDialFailure> WsDial(Transport& t, const ContextPtr& ctx,
                                                             const std::string& url,
                                                             const Headers& headers,
                                                             Duration limit);

}  // namespace zelk

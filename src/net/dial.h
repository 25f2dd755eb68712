// Connection set-up shared by the HTTP exchange and the WebSocket dial (internal to the
// transport): address parsing, the Transport's TLS context and proxy settings, TCP connect
// with keep-alive, the HTTP CONNECT tunnel and the TLS handshake with host verification.
//
// The coroutines here run on one executor per operation (an io_context run by one thread, or
// a strand); an Aborter, touched only there, lets a time limit or the end of a Context close
// the socket in use.
#pragma once

#include <netinet/tcp.h>

#include "net/beast_config.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "net/proxy.h"
#include "net/transport.h"

namespace zelk::netdetail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

class TransportImpl : public Transport {
 public:
  explicit TransportImpl(bool insecure);
  // The TLS settings, made at the first use: OpenSSL's start-up and the trust store cost
  // megabytes that a process which never speaks TLS need not carry.
  ssl::context& tls();
  bool insecure() const { return insecure_; }
  const ProxySettings& proxy() const { return proxy_; }

 private:
  std::once_flag tlsMade_;
  std::optional<ssl::context> tls_;  // set once under tlsMade_
  bool insecure_;
  ProxySettings proxy_;
};

// A parsed http(s) or ws(s) address.
struct Target {
  bool tls = false;
  std::string host;  // without brackets
  uint16_t port = 0;
  std::string hostHeader;  // host, or host:port when the port is not the default
  std::string target;      // path and query, at least "/"
  std::string absolute;    // http://host[:port]/path?query (for a proxy)
};

// Fails with "неверный адрес: URL" for what is not an absolute URL of a known scheme.
Result<Target> parseTarget(const std::string& url, bool websocket);

// Why an operation was cut off, and how: touched on the operation's executor only.
struct Aborter {
  std::optional<Error> why;      // set once the operation was cut off
  std::function<void()> closer;  // closes what the operation waits on
  void Abort(Error e) {
    if (why) return;
    why = std::move(e);
    if (closer) closer();
  }
};

// Ends an operation on its executor from other threads (the Context's OnDone) and from its
// timer. Detach() before the executor goes away: it drops the link's copy of the executor, so
// a watcher that still holds the link (a context's callback being run) never touches the
// io_context afterwards, not even to destroy a strand; and nothing more is posted.
class AbortLink : public std::enable_shared_from_this<AbortLink> {
 public:
  AbortLink(asio::any_io_executor ex, Aborter& ab) : ex_(std::move(ex)), ab_(&ab) {}
  void Post(Error e) EXCLUDES(mu_);
  void Detach() EXCLUDES(mu_);

 private:
  Mutex mu_;
  asio::any_io_executor ex_ GUARDED_BY(mu_);  // empty once detached
  Aborter* ab_;
};

// Watches ctx and a limit for an operation on `ex`: the first to end aborts it. The limit's
// error is "время ожидания истекло"; the context's is its own (errCanceled, errDeadline).
// The limit runs on a child context, so no timer keeps the io_context busy.
class Watchdog {
 public:
  Watchdog(asio::any_io_executor ex, Aborter& ab, const ContextPtr& ctx, Duration limit);
  ~Watchdog();  // afterwards nothing more is posted to the executor

 private:
  std::shared_ptr<AbortLink> link_;
  ContextPtr child_;
  uint64_t handle_ = 0;
};

// Opens a TCP connection to the target or its proxy (with keep-alive), and the CONNECT
// tunnel when the target is tls or `tunnelAlways`. Sets *viaProxy when the connection goes to
// a proxy without a tunnel (plain http: the request then uses the absolute form).
asio::awaitable<Result<void>> openTcp(TransportImpl& t, beast::tcp_stream& s, const Target& tg,
                                      bool tunnelAlways, Aborter& ab, std::string* proxyAuth,
                                      bool* viaProxy);

// Sets SNI and host verification (unless insecure) and runs the TLS client handshake.
asio::awaitable<Result<void>> tlsHandshake(TransportImpl& t,
                                           beast::ssl_stream<beast::tcp_stream>& s,
                                           const Target& tg, Aborter& ab);

// TCP keep-alive: probes after 30 s idle, every 10 s, 3 times. Errors are ignored.
void setKeepAlive(int fd);

// The TCP option for the idle time before the first probe, named differently on a Mac.
#ifdef __APPLE__
inline constexpr int kKeepIdleOption = TCP_KEEPALIVE;
#else
inline constexpr int kKeepIdleOption = TCP_KEEPIDLE;
#endif

// Error text for a Boost error at a stage ("dial tcp 127.0.0.1:80: Connection refused").
Error netError(std::string_view stage, const boost::system::error_code& ec);

}  // namespace zelk::netdetail

namespace zelk {
// Test hook: called with the descriptor of every TCP connection the transport opens, after
// its options are set. Not for production use.
void SetDialHookForTest(std::function<void(int fd)> hook);
}  // namespace zelk

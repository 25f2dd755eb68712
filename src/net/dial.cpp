#include "net/dial.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <system_error>
#include <thread>

#include "base/thread_annotations.h"
#include "base/unicode_case.h"
#include "net/trust_store.h"
#include "platform/allocator.h"

namespace zelk {

namespace {
struct dialHookSlot {
  Mutex mu;
  std::function<void(int)> hook GUARDED_BY(mu);
};
// Never destroyed: a link's task may dial after the end of main.
dialHookSlot& dialHook() {
  static dialHookSlot* slot = new dialHookSlot;
  return *slot;
}
}  // namespace

void SetDialHookForTest(std::function<void(int fd)> hook) {
  dialHookSlot& slot = dialHook();
  MutexLock l(slot.mu);
  slot.hook = std::move(hook);
}

namespace netdetail {

namespace http = beast::http;
using asio::as_tuple;
using asio::use_awaitable;

TransportImpl::TransportImpl(bool insecure) : insecure_(insecure), proxy_(proxyFromEnv()) {}

ssl::context& TransportImpl::tls() {
  std::call_once(tlsMade_, [this] {
    ssl::context& c = tls_.emplace(ssl::context::tls_client);
    c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // The system trust store (SSL_CERT_FILE / SSL_CERT_DIR override it, as OpenSSL has it).
    // Loading it parses the whole bundle and frees the most of it again. On a thread of its
    // own: the blocks freed last stay cached by the thread that freed them, scattered over
    // the freed stretch, and a thread that ends hands them back, so that the stretch can go
    // back to the system whole.
    auto load = [&c] { setDefaultTrust(c.native_handle()); };
    try {
      std::thread(load).join();
    } catch (const std::system_error&) {  // no thread to be had: here, then
      load();
    }
    releaseFreeMemory();
  });
  return *tls_;
}

Result<Target> parseTarget(const std::string& url, bool websocket) {
  auto bad = [&] { return Fail("неверный адрес: " + url); };
  auto u = boost::urls::parse_uri(url);
  if (!u) return bad();
  const std::string scheme = lowerAscii(u->scheme());
  Target t;
  // The caller's protocol picks the accepted pair, wss and ws or https and http; a scheme from the
  // other pair is refused.
  if (websocket ? scheme == "wss" : scheme == "https") {
    t.tls = true;
  } else if (websocket ? scheme != "ws" : scheme != "http") {
    return bad();
  }
  uint16_t def = t.tls ? 443 : 80;
  switch (u->host_type()) {
    case boost::urls::host_type::ipv6:
    case boost::urls::host_type::ipv4:
      t.host = u->host_address();
      break;
    case boost::urls::host_type::name:
      t.host = u->host_name();
      break;
    default:
      return bad();
  }
  if (t.host.empty()) return bad();
  t.port = def;
  if (u->has_port()) {
    // A port above 65535 is reported as 0 too, so this refuses it along with an explicit 0.
    if (u->port_number() == 0) return bad();
    t.port = u->port_number();
  }
  // IPv6 needs brackets to keep its colons apart from the port's: "::1" with port 8443 becomes
  // "[::1]:8443". The default port is left out of the header.
  std::string hostPart = u->host_type() == boost::urls::host_type::ipv6
                             ? "[" + t.host + "]"
                             : std::string(u->encoded_host());
  t.hostHeader = t.port == def ? hostPart : hostPart + ":" + std::to_string(t.port);
  t.target = std::string(u->encoded_path());
  if (t.target.empty()) t.target = "/";
  if (u->has_query()) t.target += "?" + std::string(u->encoded_query());
  t.absolute = std::string(t.tls ? "https://" : "http://") + t.hostHeader + t.target;
  return t;
}

void AbortLink::Post(Error e) {
  MutexLock l(mu_);
  if (!ex_) return;
  // Posted, so the Aborter is touched on the connection's executor and not on the thread that
  // cancelled. The lambda keeps the link alive, and ex_ is checked again because Detach may have
  // come in between.
  asio::post(ex_, [self = shared_from_this(), e = std::move(e)]() mutable {
    // Held while aborting: Detach waits, so the Aborter outlives this call.
    MutexLock l(self->mu_);
    if (self->ex_) self->ab_->Abort(std::move(e));
  });
}

void AbortLink::Detach() {
  // Declared before the lock, so the old executor is destroyed after the mutex is released.
  asio::any_io_executor dropped;
  MutexLock l(mu_);
  std::swap(dropped, ex_);
}

Watchdog::Watchdog(asio::any_io_executor ex, Aborter& ab, const ContextPtr& ctx, Duration limit)
    : link_(std::make_shared<AbortLink>(std::move(ex), ab)),
      child_(Context::WithTimeout(ctx, limit)) {
  // The child context ends both on the parent's cancellation and on the limit; asking the parent
  // tells the two apart. The callback holds the link, not the Watchdog, so it may outlast the
  // Watchdog.
  handle_ = child_->OnDone([link = link_, parent = ctx] {
    if (parent->Done()) {
      link->Post(parent->Err().value_or(errCanceled));
    } else {
      link->Post(Error("время ожидания истекло"));
    }
  });
}

Watchdog::~Watchdog() {
  // Stops new callbacks first; Detach then disarms an abort already posted, or waits for one that
  // is running.
  child_->Unwatch(handle_);
  link_->Detach();
}

void setKeepAlive(int fd) {
  int on = 1, idle = 30, intvl = 10, cnt = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, kKeepIdleOption, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  std::function<void(int)> hook;
  {
    dialHookSlot& slot = dialHook();
    MutexLock l(slot.mu);
    hook = slot.hook;
  }
  if (hook) hook(fd);
}

Error netError(std::string_view stage, const boost::system::error_code& ec) {
  return Error(std::string(stage) + ": " + ec.message());
}

namespace {

asio::awaitable<Result<void>> connectTo(beast::tcp_stream& s, const std::string& host,
                                        uint16_t port, Aborter& ab) {
  std::vector<tcp::endpoint> eps;
  boost::system::error_code notAddress;
  const asio::ip::address addr = asio::ip::make_address(host, notAddress);
  if (!notAddress) {
    // An address needs no lookup, and so no lookup thread beside the connection.
    eps.emplace_back(addr, port);
  } else {
    tcp::resolver r(co_await asio::this_coro::executor);
    ab.closer = [&r] { r.cancel(); };
    auto [ec, found] =
        co_await r.async_resolve(host, std::to_string(port), as_tuple(use_awaitable));
    // The resolver lives only in this block, so the closer that refers to it must go before the
    // block ends.
    ab.closer = nullptr;
    if (ab.why) co_return Fail(*ab.why);
    if (ec) co_return Fail(netError("lookup " + host, ec));
    for (const auto& e : found) eps.push_back(e.endpoint());
  }
  // Left in place on return: it also covers the CONNECT exchange in tunnel, which sets no closer
  // of its own. The stream must therefore stay alive as long as the closer may be called.
  ab.closer = [&s] { s.socket().close(); };
  // Tries the endpoints in order until one accepts.
  auto [ec2, ep] = co_await s.async_connect(eps, as_tuple(use_awaitable));
  if (ab.why) co_return Fail(*ab.why);
  std::string where = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (ec2) co_return Fail(netError("dial tcp " + where + ":" + std::to_string(port), ec2));
  boost::system::error_code ignore;
  s.socket().set_option(tcp::no_delay(true), ignore);
  setKeepAlive(s.socket().native_handle());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> tunnel(beast::tcp_stream& s, const Target& tg,
                                     const std::string& auth, Aborter& ab) {
  std::string where = tg.host.find(':') != std::string::npos ? "[" + tg.host + "]" : tg.host;
  where += ":" + std::to_string(tg.port);
  http::request<http::empty_body> req(http::verb::connect, where, 11);
  req.set(http::field::host, where);
  if (!auth.empty()) req.set(http::field::proxy_authorization, auth);
  auto [ec, n] = co_await http::async_write(s, req, as_tuple(use_awaitable));
  if (ab.why) co_return Fail(*ab.why);
  if (ec) co_return Fail(netError("proxy", ec));
  beast::flat_buffer buf;
  http::response_parser<http::empty_body> p;
  p.skip(true);  // an answer to CONNECT has no body: the tunnel follows
  auto [ec2, n2] = co_await http::async_read_header(s, buf, p, as_tuple(use_awaitable));
  if (ab.why) co_return Fail(*ab.why);
  if (ec2) co_return Fail(netError("proxy", ec2));
  int status = p.get().result_int();
  if (status < 200 || status > 299) co_return Fail("прокси ответил " + std::to_string(status));
  // buf is local, so bytes read past the header would be lost to whoever uses the stream next; the
  // connection is refused instead.
  if (buf.size() != 0) co_return Fail("прокси: лишние данные после ответа на CONNECT");
  co_return Result<void>{};
}

}  // namespace

// viaProxy and proxyAuth are filled only when a plain request goes to a proxy without a tunnel. In
// the other cases they stay false and empty: either there is no proxy, or it already got its
// authorization with CONNECT.
asio::awaitable<Result<void>> openTcp(TransportImpl& t, beast::tcp_stream& s, const Target& tg,
                                      bool tunnelAlways, Aborter& ab, std::string* proxyAuth,
                                      bool* viaProxy) {
  *viaProxy = false;
  proxyAuth->clear();
  // An abort may have come before there was a closer to act on it.
  if (ab.why) co_return Fail(*ab.why);
  auto proxy = proxyFor(t.proxy(), tg.tls, tg.host, tg.port);
  if (!proxy) co_return Fail(proxy.error());
  if (!*proxy) co_return co_await connectTo(s, tg.host, tg.port, ab);
  const ProxyAddr& p = **proxy;
  auto r = co_await connectTo(s, p.host, p.port, ab);
  if (!r) co_return Fail(r.error().Wrap("прокси: "));
  if (tg.tls || tunnelAlways) co_return co_await tunnel(s, tg, p.authorization, ab);
  *viaProxy = true;
  *proxyAuth = p.authorization;
  co_return Result<void>{};
}

asio::awaitable<Result<void>> tlsHandshake(TransportImpl& t,
                                           beast::ssl_stream<beast::tcp_stream>& s,
                                           const Target& tg, Aborter& ab) {
  // Name and verify mode are set on this stream's handle, not on the shared context, since they
  // differ per target.
  SSL* h = s.native_handle();
  boost::system::error_code ec;
  asio::ip::make_address(tg.host, ec);
  bool isIp = !ec;
  // SNI carries names only, never addresses.
  if (!isIp) SSL_set_tlsext_host_name(h, tg.host.c_str());
  if (t.insecure()) {
    s.set_verify_mode(ssl::verify_none);
  } else {
    s.set_verify_mode(ssl::verify_peer);
    X509_VERIFY_PARAM* param = SSL_get0_param(h);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's IP entries and a name against its host
    // names, so each needs its own call.
    if (isIp) {
      X509_VERIFY_PARAM_set1_ip_asc(param, tg.host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, tg.host.c_str(), 0);
    }
  }
  ab.closer = [&s] { beast::get_lowest_layer(s).socket().close(); };
  auto [ec2] = co_await s.async_handshake(ssl::stream_base::client, as_tuple(use_awaitable));
  if (ab.why) co_return Fail(*ab.why);
  if (ec2) {
    std::string text = "tls: " + ec2.message();
    // The handshake error only says that verification failed; this adds the reason, such as an
    // expired certificate.
    long v = SSL_get_verify_result(h);
    if (v != X509_V_OK) text += ": " + std::string(X509_verify_cert_error_string(v));
    co_return Fail(text);
  }
  co_return Result<void>{};
}

}  // namespace netdetail
}  // namespace zelk

// The network side: starting and stopping, accepting and the limits on connections, and
// what the coroutines of serve.h share that does not depend on the stream.
#include "server/server.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <iostream>

#include "console/console.h"
#include "mcp/server.h"
#include "server/cert.h"
#include "server/serve.h"

namespace devpanel {

using zelk::Fail;
using zelk::MutexLock;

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

uint64_t bodyLimit(std::string_view path) {
  if (operatorPath(path) || path == "/mcp") return kOperatorBody;
  if (path.starts_with("/api/pcs/pair/")) return kPairBody;
  if (path == "/api/pcs/diag") return kDiagBody;
  return kOtherBody;
}

RecordedRequest recordOf(const http::request<http::string_body>& req) {
  RecordedRequest rec{std::string(req.method_string()),
                      std::string(req.target()),
                      {},
                      req.body(),
                      zelk::Clock::now()};
  for (const auto& f : req) rec.headers.emplace_back(f.name_string(), f.value());
  return rec;
}

namespace {

void closeOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

Server::Server(asio::io_context& ioc, const Options& opt, Records& records, Panel& panel)
    : ioc_(ioc), opt_(opt), records_(records), panel_(panel), acceptor_(ioc) {}

Server::~Server() { Stop(); }

void Server::log(const std::string& line) const {
  if (!opt_.quiet) std::cerr << line << std::endl;
}

Result<void> Server::Start() {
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
  asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), opt_.port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // A program a test starts (the agent) holds none of the panel's sockets.
  if (!ec) closeOnExec(acceptor_.native_handle());
  if (ec) return Fail("devpanel: порт " + std::to_string(opt_.port) + ": " + ec.message());
  // A link holds two descriptors (its socket and the copy small messages leave through).
  rlimit lim{};
  const size_t allowed = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                             ? static_cast<size_t>(lim.rlim_cur)
                             : size_t{1} << 20;
  maxConns_ =
      std::max<size_t>(16, (allowed > kSpareDescriptors ? allowed - kSpareDescriptors : 0) / 2);
  auto secret = [](const std::string& given) { return given.empty() ? randomHex(16) : given; };
  guard_ = Guard{acceptor_.local_endpoint().port(), opt_.https, secret(opt_.operatorToken),
                 opt_.mcp ? secret(opt_.mcpToken) : ""};
  console_ = std::make_unique<Console>(panel_, records_);
  if (opt_.mcp) mcp_ = std::make_shared<McpServer>(records_, opt_.mcpReplyTimeout);
  asio::co_spawn(ioc_, acceptLoop(), asio::detached);
  thread_ = std::thread([this] {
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

void Server::Stop() {
  MutexLock sl(stopMu_);
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    asio::post(ioc_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      Conns conns;
      conns.swap(*conns_);
      for (auto& [id, c] : conns) c.close();
      ioc_.stop();
    });
    thread_.join();
  }
}

asio::awaitable<void> Server::acceptLoop() {
  for (;;) {
    auto [ec, sock] = co_await acceptor_.async_accept(as_tuple(use_awaitable));
    if (!acceptor_.is_open()) co_return;
    if (ec) {
      asio::steady_timer t(ioc_, std::chrono::milliseconds(50));
      co_await t.async_wait(as_tuple(use_awaitable));
      continue;
    }
    uint64_t id = nextConn_++;
    closeOnExec(sock.native_handle());
    if (tls_) {
      asio::co_spawn(ioc_, serveConn(TlsStream(beast::tcp_stream(std::move(sock)), *tls_), id),
                     [](std::exception_ptr) {});
    } else {
      asio::co_spawn(ioc_, serveConn(beast::tcp_stream(std::move(sock)), id),
                     [](std::exception_ptr) {});
    }
  }
}

bool Server::admit(uint64_t connId, const std::string& peer, std::function<void()> close) {
  // Closes the connection read longest among those `among` picks; false when there is none.
  auto evictOldest = [this](auto among) {
    auto oldest = conns_->end();
    for (auto it = conns_->begin(); it != conns_->end(); ++it) {
      if (it->second.reading && among(it->second) &&
          (oldest == conns_->end() || it->second.since < oldest->second.since)) {
        oldest = it;
      }
    }
    if (oldest == conns_->end()) return false;
    auto evicted = std::move(oldest->second.close);
    conns_->erase(oldest);
    evicted();
    return true;
  };
  auto reading = [this](auto among) {
    return static_cast<size_t>(std::count_if(conns_->begin(), conns_->end(), [&](const auto& c) {
      return c.second.reading && among(c.second);
    }));
  };
  auto any = [](const Conn&) { return true; };
  auto samePeer = [&peer](const Conn& c) { return c.peer == peer; };
  if (reading(samePeer) >= kMaxReadingPerPeer) evictOldest(samePeer);
  if (reading(any) >= kMaxReading) evictOldest(any);
  if (conns_->size() >= maxConns_ && !evictOldest(any)) {
    log("devpanel: соединений слишком много, новое закрыто");
    close();
    return false;
  }
  (*conns_)[connId] = Conn{std::move(close), peer, true, nextRead_++};
  return true;
}

void Server::setReading(uint64_t connId, bool reading) {
  auto it = conns_->find(connId);
  if (it == conns_->end()) return;
  if (reading && !it->second.reading) it->second.since = nextRead_++;
  it->second.reading = reading;
}

}  // namespace devpanel

// The panel's network side: the listener on 127.0.0.1, HTTP (or HTTPS) connections, the
// computers' WebSocket links, and the routing of requests to the computer-facing endpoints,
// the console and the MCP endpoint. Everything but Start, Stop, SetReading and the getters
// runs on the one thread that runs the io_context.
//
// A connection is held to time limits until its request is read whole (kRequestTime), and
// the guard (guard.h) sees each request's head before anything of it is recorded or its body
// read; a refused request ends its connection. Connections are limited overall (by the
// descriptors the process may open) and while they are still being read: past kMaxReading
// of them, overall or from one peer address, the one read longest is closed, so that a
// flood of half-sent requests cannot keep the operator's page or a computer's link out.
#pragma once

#include "net/beast_config.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "base/thread_annotations.h"
#include "devpanel.h"
#include "records.h"
#include "server/guard.h"

namespace devpanel {

class Console;
class McpServer;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

// How long a connection may take to deliver one whole request (head and body), idle time
// before it included.
constexpr auto kRequestTime = std::chrono::seconds(10);
// Connections still being read at once: overall, and from one peer address.
constexpr size_t kMaxReading = 128;
constexpr size_t kMaxReadingPerPeer = 64;
// Descriptors kept free of connections, for files and the rest of the process.
constexpr size_t kSpareDescriptors = 64;

class Server {
 public:
  Server(asio::io_context& ioc, const Options& opt, Records& records, Panel& panel);
  ~Server();

  // Listens, sets up TLS, and starts the thread. Fails when the port cannot be bound or TLS
  // cannot be set.
  Result<void> Start();
  // Closes the listener and every connection, and waits for the thread; idempotent.
  void Stop();

  const Guard& guard() const { return guard_; }  // set by Start, read-only afterwards
  const std::string& CertPem() const { return certPem_; }
  void SetReading(bool on) { readingPaused_ = !on; }

  // ---- network thread; templates over the stream, instantiated in the *_tcp/*_tls units.
  template <class Stream>
  asio::awaitable<void> serveConn(Stream s, uint64_t connId);
  template <class Stream>
  asio::awaitable<void> runLink(Stream s, http::request<http::string_body> req, uint64_t connId);

 private:
  // One open connection, network thread only.
  struct Conn {
    std::function<void()> close;
    std::string peer;
    bool reading = true;  // its request is not read whole yet
    uint64_t since = 0;   // the order it began reading in
  };

  asio::awaitable<void> acceptLoop();
  // Takes a new connection in; false when it has to be turned away at once.
  bool admit(uint64_t connId, const std::string& peer, std::function<void()> close);
  void setReading(uint64_t connId, bool reading);
  template <class Stream>
  asio::awaitable<bool> handleHttp(Stream& s, const http::request<http::string_body>& req);
  template <class Stream>
  asio::awaitable<bool> serveUpdate(Stream& s, const http::request<http::string_body>& req);
  void log(const std::string& line) const;

  asio::io_context& ioc_;
  const Options opt_;
  Records& records_;
  Panel& panel_;
  std::optional<ssl::context> tls_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::string certPem_;
  Guard guard_;
  std::unique_ptr<Console> console_;
  // The MCP endpoint (null when off); its coroutines share it, so it stays while the
  // io_context destroys them.
  std::shared_ptr<McpServer> mcp_;
  std::atomic<bool> readingPaused_{false};  // SetReading(false); read by the link loops
  size_t maxConns_ = 0;                     // from the descriptor limit, set by Start

  // Network thread only. Shared with the connections' coroutines, which forget themselves
  // in it even when the io_context destroys them after the server.
  using Conns = std::map<uint64_t, Conn>;
  std::shared_ptr<Conns> conns_ = std::make_shared<Conns>();
  uint64_t nextConn_ = 1, nextRead_ = 1;

  zelk::Mutex stopMu_;  // one Stop at a time
  bool stopped_ GUARDED_BY(stopMu_) = false;
};

}  // namespace devpanel

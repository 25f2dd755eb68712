// A small HTTP proxy on 127.0.0.1 for the transport's proxy tests: it tunnels CONNECT
// requests and forwards plain absolute-form HTTP requests, and records what it was asked
// for. It only ever connects to loopback: names given to MapHost, "localhost" and
// 127.0.0.1; anything else is answered 502.
// Thread rules: all members are safe from any thread; the destructor stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testing {

class ConnectProxy {
 public:
  ConnectProxy();  // listens on an ephemeral port; aborts the test run when it cannot
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url() const;  // "http://127.0.0.1:PORT"

  // What was asked, in order: "CONNECT host:port" or "GET http://host:port/path".
  std::vector<std::string> Targets() const;
  // The Proxy-Authorization values received ("" when a request had none).
  std::vector<std::string> Authorizations() const;
  // Connections to `name` go to 127.0.0.1 instead.
  void MapHost(const std::string& name);
  // Answer every CONNECT with this status instead of tunnelling (0: tunnel).
  void SetRefuse(int status);

 private:
  void acceptLoop();
  void serve(int fd);
  void serveInner(int fd, int& up);
  int dialLoopback(const std::string& host, uint16_t port);

  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::string> auths_;
  std::vector<std::string> mapped_;
  std::vector<int> fds_;  // every open descriptor, shut down on stop
  std::vector<std::thread> workers_;
  int refuse_ = 0;
  bool stopping_ = false;
};

}  // namespace zelk::testing

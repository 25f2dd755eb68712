#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sockets.h"

namespace zelk::testing {

namespace {

// Copies both ways until either side ends.
void relay(int a, int b) {
  char buf[65536];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(fds[1 - i].fd, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy() {
  listenFd_ = listenLoopback(port_);
  if (listenFd_ < 0 || ::pipe(stopPipe_) != 0) {
    std::perror("connect_proxy");
    std::abort();
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard l(mu_);
    stopping_ = true;
    // Shut down, not closed: this wakes a worker blocked on the socket, while the descriptor stays
    // the worker's to close in serve.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Nobody reads this byte, so the pipe stays readable and the acceptor sees it whenever it next
  // polls.
  char c = 1;
  (void)!::write(stopPipe_[1], &c, 1);
  acceptor_.join();
  std::vector<std::thread> ws;
  {
    std::lock_guard l(mu_);
    // Moved out under the lock but joined without it: serve takes mu_ to finish, so joining with
    // it held would deadlock.
    ws = std::move(workers_);
  }
  for (auto& t : ws) t.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard l(mu_);
  return targets_;
}

std::vector<std::string> ConnectProxy::Authorizations() const {
  std::lock_guard l(mu_);
  return auths_;
}

void ConnectProxy::MapHost(const std::string& name) {
  std::lock_guard l(mu_);
  mapped_.push_back(name);
}

void ConnectProxy::SetRefuse(int status) {
  std::lock_guard l(mu_);
  refuse_ = status;
}

void ConnectProxy::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = acceptConnection(listenFd_);
    if (fd < 0) continue;
    std::lock_guard l(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

int ConnectProxy::dialLoopback(const std::string& host, uint16_t port) {
  {
    std::lock_guard l(mu_);
    bool ok = host == "127.0.0.1" || host == "localhost" ||
              std::find(mapped_.begin(), mapped_.end(), host) != mapped_.end();
    if (!ok || stopping_) return -1;
  }
  int fd = testing::dialLoopback(port);
  if (fd < 0) return -1;
  std::lock_guard l(mu_);
  fds_.push_back(fd);
  return fd;
}

// serveInner hands back the upstream socket through `up`, so both sockets are closed here
// whichever way it returns.
void ConnectProxy::serve(int fd) {
  int up = -1;
  serveInner(fd, up);
  std::lock_guard l(mu_);
  for (int d : {fd, up}) {
    if (d < 0) continue;
    // Taken off the list and closed under one lock; otherwise the destructor could shut down a
    // number the kernel had already given to another socket.
    std::erase(fds_, d);
    ::close(d);
  }
}

void ConnectProxy::serveInner(int fd, int& up) {
  std::string head;
  char buf[4096];
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || head.size() > 65536) return;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string rest = head.substr(end + 4);
  head.resize(end + 2);
  std::string line = head.substr(0, head.find("\r\n"));
  std::string method = line.substr(0, line.find(' '));
  std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
  std::string auth;
  for (size_t pos = head.find("\r\n") + 2; pos < head.size();) {
    size_t eol = head.find("\r\n", pos);
    std::string h = head.substr(pos, eol - pos);
    pos = eol + 2;
    std::string lower = h;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("proxy-authorization:")) {
      auth = h.substr(20);
      while (!auth.empty() && auth.front() == ' ') auth.erase(0, 1);
    }
  }
  int refuse;
  {
    std::lock_guard l(mu_);
    targets_.push_back(method + " " + target);
    auths_.push_back(auth);
    refuse = refuse_;
  }
  auto answer = [&](int status) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " Proxy\r\nContent-Length: 0\r\n\r\n";
    sendAll(fd, r.data(), r.size());
  };
  if (method == "CONNECT") {
    if (refuse) return answer(refuse);
    size_t colon = target.rfind(':');
    up = dialLoopback(target.substr(0, colon),
                      static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    if (up < 0) return answer(502);
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!sendAll(fd, ok, sizeof ok - 1) ||
        (!rest.empty() && !sendAll(up, rest.data(), rest.size())))
      return;
    relay(fd, up);
    return;
  }
  // A plain request in absolute form: http://host[:port]/path.
  if (!target.starts_with("http://")) return answer(400);
  std::string hostport = target.substr(7, target.find('/', 7) - 7);
  std::string path = target.substr(7 + hostport.size());
  if (path.empty()) path = "/";
  size_t colon = hostport.rfind(':');
  std::string host = colon == std::string::npos ? hostport : hostport.substr(0, colon);
  uint16_t port = colon == std::string::npos
                      ? 80
                      : static_cast<uint16_t>(std::atoi(hostport.c_str() + colon + 1));
  up = dialLoopback(host, port);
  if (up < 0) return answer(502);
  std::string out =
      method + " " + path + line.substr(line.rfind(' ')) + head.substr(line.size()) + "\r\n" + rest;
  if (!sendAll(up, out.data(), out.size())) return;
  relay(fd, up);
}

}  // namespace zelk::testing

#include "sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelk::testing {

namespace {

// Linux marks the descriptor at its making and suppresses SIGPIPE per send; macOS has
// neither flag and takes both as settings of the socket.
#if defined(__linux__)
constexpr int kCloexec = SOCK_CLOEXEC;
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kCloexec = 0;
constexpr int kNoSignal = 0;
#endif

int prepared(int fd) {
  if (fd < 0) return -1;
#if !defined(__linux__)
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

int tcpSocket() { return prepared(::socket(AF_INET, SOCK_STREAM | kCloexec, 0)); }

int listenLoopback(uint16_t& port, int backlog) {
  int fd = tcpSocket();
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

int dialLoopback(uint16_t port) {
  int fd = tcpSocket();
  sockaddr_in a = loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int acceptConnection(int listenFd) {
#if defined(__linux__)
  return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  return prepared(::accept(listenFd, nullptr, nullptr));
#endif
}

bool sendAll(int fd, const void* p, size_t n) {
  auto* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::send(fd, c, n, kNoSignal);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace zelk::testing

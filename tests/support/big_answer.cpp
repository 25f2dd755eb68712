#include "big_answer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

#include "sockets.h"

namespace zelk::testing {

namespace {

constexpr std::string_view kHead = R"({"ok":false,"error":")", kTail = R"("})";
constexpr size_t kPiece = 64u << 10;

// Reads a request's head and the body its Content-Length announces; false when the peer
// goes first.
bool readRequest(int fd) {
  std::string got;
  char buf[4096];
  size_t end = std::string::npos;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  std::string head = got.substr(0, end);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  size_t body = 0;
  if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    body = std::stoul(head.substr(at + 17));
  }
  for (size_t have = got.size() - end - 4; have < body;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

BigAnswer::BigAnswer(uint64_t bytes, bool chunked)
    : bytes_(std::max<uint64_t>(bytes, kHead.size() + kTail.size())), chunked_(chunked) {
  listenFd_ = listenLoopback(port_);
  if (listenFd_ >= 0) thread_ = std::thread([this] { serve(); });
}

BigAnswer::~BigAnswer() {
  stopping_ = true;
  if (thread_.joinable()) {
    // A connection of our own wakes the accept.
    if (int fd = dialLoopback(port_); fd >= 0) ::close(fd);
    thread_.join();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string BigAnswer::Url() const {
  return listenFd_ < 0 ? "" : "http://127.0.0.1:" + std::to_string(port_);
}

void BigAnswer::serve() {
  while (!stopping_) {
    int fd = acceptConnection(listenFd_);
    if (fd < 0) continue;
    if (!stopping_ && readRequest(fd)) answer(fd);
    ::close(fd);
  }
}

// Stops at the first failed write: the client has stopped reading and gone.
void BigAnswer::answer(int fd) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  head += chunked_ ? "Transfer-Encoding: chunked\r\n\r\n"
                   : "Content-Length: " + std::to_string(bytes_) + "\r\n\r\n";
  if (!sendAll(fd, head.data(), head.size())) return;
  auto emit = [&](std::string_view data) {
    if (!chunked_) return sendAll(fd, data.data(), data.size());
    char size[32];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return sendAll(fd, size, static_cast<size_t>(n)) && sendAll(fd, data.data(), data.size()) &&
           sendAll(fd, "\r\n", 2);
  };
  if (!emit(kHead)) return;
  const std::vector<char> filler(kPiece, 'x');
  for (uint64_t left = bytes_ - kHead.size() - kTail.size(); left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
    if (!emit(std::string_view(filler.data(), n))) return;
    left -= n;
  }
  if (!emit(kTail)) return;
  if (chunked_) (void)sendAll(fd, "0\r\n\r\n", 5);  // the client may have gone: nothing to do
}

}  // namespace zelk::testing

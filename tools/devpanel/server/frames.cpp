#include "server/frames.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace devpanel {

std::string textFrameHead(uint64_t bytes) {
  std::string f;
  f += static_cast<char>(0x81);
  if (bytes < 126) {
    f += static_cast<char>(bytes);
  } else if (bytes < 65536) {
    f += static_cast<char>(126);
    f += static_cast<char>(bytes >> 8);
    f += static_cast<char>(bytes & 255);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; i--) f += static_cast<char>((bytes >> (i * 8)) & 255);
  }
  return f;
}

std::string halfFrame(uint64_t bytes) {
  std::string f = textFrameHead(bytes);
  f.append(bytes / 2, 'a');
  return f;
}

DirectWrite writeFrameNow(int fd, const std::string& text, std::string* unsent) {
  const std::string head = textFrameHead(text.size());
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(text.data()), text.size()}};
  const size_t total = head.size() + text.size();
  size_t done = 0;
  while (done < total) {
    msghdr m{};
    iovec rest[2];
    int n = 0;
    size_t off = done;
    for (const iovec& p : parts) {
      if (off >= p.iov_len) {
        off -= p.iov_len;
        continue;
      }
      rest[n++] = {static_cast<char*>(p.iov_base) + off, p.iov_len - off};
      off = 0;
    }
    m.msg_iov = rest;
    m.msg_iovlen = n;
    ssize_t w = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (done == 0) return DirectWrite::kBusy;
      // Mid-frame: the rest goes out first, from the writer.
      *unsent = (head + text).substr(done);
      return DirectWrite::kPartial;
    }
    return done == 0 ? DirectWrite::kFailed : DirectWrite::kBroken;
  }
  return DirectWrite::kSent;
}

std::string closeFrame(int code, const std::string& reason) {
  std::string f;
  f += static_cast<char>(0x88);
  f += static_cast<char>(2 + reason.size());
  f += static_cast<char>(code >> 8);
  f += static_cast<char>(code & 255);
  return f + reason;
}

std::string packageHead(bool chunked, uint64_t size) {
  std::string head =
      "HTTP/1.1 200 OK\r\nServer: zelk-devpanel\r\nContent-Type: application/zip\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n"
                  : "Content-Length: " + std::to_string(size) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace devpanel

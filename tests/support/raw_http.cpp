#include "raw_http.h"

#include <unistd.h>

#include <cstdio>

#include "base/unicode_case.h"
#include "base/utf8.h"
#include "sockets.h"

namespace zelk::testing {

std::string rawExchange(uint16_t port, const std::string& request, bool firstLine) {
  int fd = dialLoopback(port);
  if (fd < 0) return "";
  std::string got;
  if (sendAll(fd, request.data(), request.size())) {
    char buf[4096];
    ssize_t n;
    while (!(firstLine && got.find("\r\n") != std::string::npos) &&
           (n = ::read(fd, buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

std::string RawReply::Header(std::string_view name) const {
  std::string_view rest = head;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalAsciiFold(line.substr(0, colon), name)) {
      return std::string(trimSpace(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return "";
}

RawReply parseReply(const std::string& raw) {
  RawReply r;
  const size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos || std::sscanf(raw.c_str(), "HTTP/1.1 %d", &r.status) != 1) {
    return RawReply{};
  }
  const size_t firstLine = raw.find("\r\n");
  if (headEnd > firstLine) r.head = raw.substr(firstLine + 2, headEnd - firstLine - 2);
  r.body = raw.substr(headEnd + 4);
  return r;
}

}  // namespace zelk::testing

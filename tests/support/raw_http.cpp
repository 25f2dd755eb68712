#include "raw_http.h"

#include <unistd.h>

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

}  // namespace zelk::testing

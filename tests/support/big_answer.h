// A panel that answers too much: an HTTP server on 127.0.0.1 that answers every request with
// one JSON object of exactly `bytes` bytes, {"ok":false,"error":"xx…x"}, written from one
// 64 KiB buffer, so that the server itself holds no more than that however large the answer.
// With `chunked` the body goes in chunks, else under its Content-Length. It serves one
// connection at a time on a thread of its own until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zelk::testing {

class BigAnswer {
 public:
  BigAnswer(uint64_t bytes, bool chunked);  // bytes: at least 23
  ~BigAnswer();
  BigAnswer(const BigAnswer&) = delete;
  BigAnswer& operator=(const BigAnswer&) = delete;

  // "http://127.0.0.1:<port>"; empty when no socket could listen.
  std::string Url() const;

 private:
  void serve();
  void answer(int fd);

  const uint64_t bytes_;
  const bool chunked_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zelk::testing

// File descriptors: ScopedFd owns one for a scope (closed when it ends, unless given away),
// and HANDLE_EINTR retries a system call that a signal interrupted.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

// Retries a system call interrupted by a signal: `HANDLE_EINTR(read(fd, buf, n))`.
#define HANDLE_EINTR(x)                              \
  ({                                                 \
    decltype(x) eintr_result_;                       \
    do {                                             \
      eintr_result_ = (x);                           \
    } while (eintr_result_ == -1 && errno == EINTR); \
    eintr_result_;                                   \
  })

namespace zelk {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(ScopedFd&& o) noexcept : fd_(o.release()) {}
  ScopedFd& operator=(ScopedFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor away; this owns none afterwards.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one owned (if any) and takes `fd`; a close error is ignored.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and returns close(2)'s errno, or 0 (also when nothing was owned): for files
  // written, whose close may report a failed write.
  int Close() {
    if (fd_ < 0) return 0;
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace zelk

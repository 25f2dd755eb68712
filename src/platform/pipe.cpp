/*
 * Creates a pipe whose ends close themselves; pipe2 sets close-on-exec atomically, leaving no gap
 * for a spawn on another thread.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace zelk {

Result<Pipe> MakePipe() {
  int p[2];
#if defined(__linux__)
  if (::pipe2(p, O_CLOEXEC) != 0) return Fail(SysError("pipe", "", errno));
#else
  if (::pipe(p) != 0) return Fail(SysError("pipe", "", errno));
  ::fcntl(p[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(p[1], F_SETFD, FD_CLOEXEC);
#endif
  return Pipe{ScopedFd(p[0]), ScopedFd(p[1])};
}

}  // namespace zelk

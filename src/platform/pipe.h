// Pipes for talking to child processes and to our own threads. Both ends are close-on-exec:
// a child gets an end only where a spawn hands it over on purpose.
#pragma once

#include "base/error.h"
#include "base/scoped_fd.h"

namespace zelk {

struct Pipe {
  ScopedFd read;
  ScopedFd write;
};

// A new pipe. Errors: the system's ("pipe: Too many open files").
Result<Pipe> MakePipe();

}  // namespace zelk

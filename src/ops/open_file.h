// Opening the file an operation reads, the same way for "read" and "read_chunk".
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace zelk {

// A file opened for reading: its expanded path, the descriptor and what fstat said of it.
struct OpenedFile {
  std::string path;
  ScopedFd fd;
  struct stat st {};
};

// Expands `rawPath` and opens it read-only. Errors: the system's, "open <path>: ..." (EINVAL
// for a path holding a zero byte) or "stat <path>: ...". A folder opens too: callers word
// that refusal themselves.
Result<OpenedFile> openForReading(std::string_view rawPath);

}  // namespace zelk

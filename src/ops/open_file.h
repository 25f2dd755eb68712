// Opening the files the file operations read and write, the same way for "read",
// "read_chunk", "write" and "write_chunk": only regular files and folders. A FIFO holds
// open(2) or read(2) until another side comes, and a device or socket never ends, so such a
// path is refused at once, before anything is read or written, and the open itself never
// waits.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace zelk {

// An open file: its expanded path, the descriptor (blocking) and what fstat said of it.
struct OpenedFile {
  std::string path;
  ScopedFd fd;
  struct stat st {};
};

// The refusal of a path whose `mode` is neither a regular file nor a folder: "<path> это не
// обычный файл (канал FIFO)", or "(сокет)", "(символьное устройство)", "(блочное
// устройство)"; none for a regular file or a folder.
std::optional<Error> notPlainFile(const std::string& path, mode_t mode);

// Opens `path` with `flags` (and `perm` when they create), refusing with notPlainFile what
// is not a regular file or folder. Errors: that refusal; the system's, "open <path>: ..."
// (EINVAL for a path holding a zero byte) or "stat <path>: ...". A folder opens where the
// system lets it: callers word that refusal themselves.
Result<OpenedFile> openPlain(const std::string& path, int flags, mode_t perm = 0);

// Expands `rawPath` and opens it read-only with openPlain.
Result<OpenedFile> openForReading(std::string_view rawPath);

}  // namespace zelk

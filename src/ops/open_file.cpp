#include "ops/open_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/paths.h"

namespace zelk {

std::optional<Error> notPlainFile(const std::string& path, mode_t mode) {
  const char* kind = nullptr;
  if (S_ISFIFO(mode)) {
    kind = "канал FIFO";
  } else if (S_ISSOCK(mode)) {
    kind = "сокет";
  } else if (S_ISCHR(mode)) {
    kind = "символьное устройство";
  } else if (S_ISBLK(mode)) {
    kind = "блочное устройство";
  }
  if (!kind) return std::nullopt;
  return Error(path + " это не обычный файл (" + kind + ")");
}

Result<OpenedFile> openPlain(const std::string& path, int flags, mode_t perm) {
  OpenedFile f;
  f.path = path;
  if (hasNul(path)) return Fail(SysError("open", path, EINVAL));
  // Refused before the open, so no device is even opened (a socket or a FIFO without a
  // reader would fail it anyway, with a less telling text).
  if (struct stat st; ::stat(path.c_str(), &st) == 0) {
    if (auto e = notPlainFile(path, st.st_mode)) return Fail(*e);
  }
  // Without blocking: what took the name meanwhile must not hold the open either.
  f.fd.reset(HANDLE_EINTR(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, perm)));
  if (!f.fd.valid()) return Fail(SysError("open", path, errno));
  if (::fstat(f.fd.get(), &f.st) != 0) return Fail(SysError("stat", path, errno));
  if (auto e = notPlainFile(path, f.st.st_mode)) return Fail(*e);
  // A regular file reads and writes as usual from here on.
  if (int fl = ::fcntl(f.fd.get(), F_GETFL);
      fl < 0 || ::fcntl(f.fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) {
    return Fail(SysError("fcntl", path, errno));
  }
  return f;
}

Result<OpenedFile> openForReading(std::string_view rawPath) {
  return openPlain(expandPath(rawPath), O_RDONLY);
}

}  // namespace zelk

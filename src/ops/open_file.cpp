#include "ops/open_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/paths.h"

namespace zelk {

Result<OpenedFile> openForReading(std::string_view rawPath) {
  OpenedFile f;
  f.path = expandPath(rawPath);
  if (hasNul(f.path)) return Fail(SysError("open", f.path, EINVAL));
  f.fd.reset(HANDLE_EINTR(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (!f.fd.valid()) return Fail(SysError("open", f.path, errno));
  if (::fstat(f.fd.get(), &f.st) != 0) return Fail(SysError("stat", f.path, errno));
  return f;
}

}  // namespace zelk

/*
 * Writes whole buffers to a descriptor and deletes trees, reporting errors only for the writes.
 */
#include "update_files.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zelk {

Result<void> writeBytes(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("write", path, errno));
    // A write may be partial: 3 of 10 bytes leaves 7 for the next pass.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void removeAll(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace zelk

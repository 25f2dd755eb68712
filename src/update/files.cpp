/*
 * Removes whole trees, taking filesystem failures into an error code instead of an exception.
 */
#include "update/files.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zelk {

void removeAll(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace zelk

// Small file helpers shared by the update area's files (not used elsewhere).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace zelk {

// Removes `path` and everything under it; a missing path is no error. Errors are ignored.
void removeAll(const std::string& path);

// Removes the registered paths wholly when it goes out of scope, on every way out.
class RemoveOnExit {
 public:
  RemoveOnExit() = default;
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    for (const auto& p : paths_) removeAll(p);
  }
  void Add(std::string path) { paths_.push_back(std::move(path)); }

 private:
  std::vector<std::string> paths_;
};

}  // namespace zelk

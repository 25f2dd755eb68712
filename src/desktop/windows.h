// The rules the backends share for windows and for "open": which window "focus" means, and
// how a target and its arguments are read. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/desktop.h"

namespace zelk {

inline constexpr std::string_view kNoWindow = "окно не найдено: смотрите pc_windows";

// The first window of `list` that `hwnd` names when it is not 0 (the title is then ignored);
// otherwise the first whose title contains `title` or whose process is named `title`, both
// compared after lowerText (base/unicode_case.h). Fails with kNoWindow, also for hwnd 0 with
// an empty title.
Result<const winInfo*> findWindow(const std::vector<winInfo>& list, uint64_t hwnd,
                                  std::string_view title);

// What "open" was asked to open.
struct OpenTarget {
  enum Kind { kLink, kPath, kApp } kind = kPath;
  std::string what;               // the link unchanged, the expanded path, or the name
  std::vector<std::string> args;  // `args` split at runs of white space
};

// A target containing "://" is a link. Any other is expanded as a path (platform/paths.h);
// one where nothing exists and that does not begin with "/" is an application's name.
// Fails with "нужно, что открыть (target)" when the target is only white space.
Result<OpenTarget> openTarget(const std::string& target, const std::string& args);

}  // namespace zelk

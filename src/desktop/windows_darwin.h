// Windows, clipboard, opening things and the system facts. Windows are read and raised
// through System Events by JXA scripts (60 s limit); the clipboard, "open", the lock test and
// the facts use the command-line tools of platform(), which have no time limit and are not
// tied to a request's context. Stateless apart from the patterns compiled once; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zelk {

// One top-level window. Hwnd = process id × 1000 + its place in its application's list.
struct winInfo {
  uint64_t Hwnd = 0;
  std::string Title, Process;
  int64_t X = 0, Y = 0, W = 0, H = 0;
  bool Focused = false;    // the first window of the frontmost application
  bool Minimized = false;  // minimised to the Dock
};

// The first 50 windows of each application that is not background-only. Fails with the
// System Events permission text when automation or accessibility is refused (-1743,
// -25211), else with the script's error or the parse error of its output.
Result<std::vector<winInfo>> topWindows(const ContextPtr& ctx);

// Raises a window of a fresh listing: the one whose handle is `hwnd` when that is not 0;
// otherwise the first whose title contains `title`, or whose process is named `title`, both
// compared after lowerText (base/unicode_case.h). Gives the raised window's name, or its
// process's when it has none. Fails with "окно не найдено: смотрите pc_windows" (also for
// hwnd 0 with an empty title), or the errors of topWindows and the script.
Result<std::string> focus(const ContextPtr& ctx, uint64_t hwnd, std::string_view title);

// The clipboard's text (empty when it holds none). On failure `read` (when given) still
// receives whatever the tool printed.
Result<std::string> clipboardGet(std::string* read = nullptr);
// Puts exactly `text` on the clipboard as plain text.
Result<void> clipboardSet(const std::string& text);
// The environment of the clipboard tools: ours with LANG=en_US.UTF-8 and LC_CTYPE=UTF-8, and
// without LC_ALL, which would override them.
std::vector<std::string> pbEnv();

// Opens a link, a file or folder, or an application by name, passing `args` after "--args"
// split at runs of white space. Fails with "нужно, что открыть (target)" or
// "не открылось: <tool output>".
Result<void> shellOpen(const std::string& target, const std::string& args);

// True when the session's screen is locked; false also when the test fails.
bool locked();

}  // namespace zelk

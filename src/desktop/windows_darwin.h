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
#include "desktop/desktop.h"

namespace zelk::mac {

// The first 50 windows of each application that is not background-only. Fails with the
// System Events permission text when automation or accessibility is refused (-1743,
// -25211), else with the script's error or the parse error of its output.
Result<std::vector<winInfo>> topWindows(const ContextPtr& ctx);

// Raises the window findWindow (desktop/windows.h) picks from a fresh listing. Gives the
// raised window's name, or its process's when it has none. Fails with findWindow's error, or
// the errors of topWindows and the script.
Result<std::string> focus(const ContextPtr& ctx, uint64_t hwnd, std::string_view title);

// The clipboard's text (empty when it holds none). On failure `read` (when given) still
// receives whatever the tool printed.
Result<std::string> clipboardGet(std::string* read = nullptr);
// Puts exactly `text` on the clipboard as plain text.
Result<void> clipboardSet(const std::string& text);
// The environment of the clipboard tools: ours with LANG=en_US.UTF-8 and LC_CTYPE=UTF-8, and
// without LC_ALL, which would override them.
std::vector<std::string> pbEnv();

// Opens what openTarget (desktop/windows.h) reads, an application with "-a", passing the
// arguments after "--args". Fails with openTarget's error or "не открылось: <tool output>".
Result<void> shellOpen(const std::string& target, const std::string& args);

// True when the session's screen is locked; false also when the test fails.
bool locked();

}  // namespace zelk::mac

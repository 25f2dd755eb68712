// "open" on Linux, shared by the Linux backends: a link or a file goes to xdg-open, an
// application by name is started from PATH with the arguments, which xdg-open has no way to
// pass on. Any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zelk {

// Opens `target` (openTarget, desktop/windows.h) with this process's environment plus
// `env` ("NAME=value" entries naming the session).
Result<void> openOnLinux(const std::string& target, const std::string& args,
                         const std::vector<std::string>& env);

}  // namespace zelk

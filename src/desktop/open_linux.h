// "open" on a Linux desktop, for the X11 and GNOME backends: a link or a file goes to
// xdg-open; an application by name is started from PATH with the arguments, which xdg-open has
// no way to pass on. Any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zelk {

// Runs the opener with this process's environment and `env` ("NAME=value") over it. Fails with
// "не открылось: ..." or openTarget's errors (desktop/windows.h).
Result<void> openOnLinux(const std::string& target, const std::string& args,
                         const std::vector<std::string>& env);

}  // namespace zelk

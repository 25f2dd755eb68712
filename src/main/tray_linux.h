// On a Linux desktop `zelk` without -headless becomes the icon application: the program
// "zelk-tray" beside it, which alone links GTK, so the headless program never maps it.
#pragma once

#include <string>

namespace zelk {

// The program `name` in this program's folder (read from /proc/self/exe); just `name` when
// that cannot be read.
std::string besideSelf(const std::string& name);

// Whether a graphical session is there: DISPLAY or WAYLAND_DISPLAY set and not empty.
bool graphicalSession();

// Replaces this process by zelk-tray with the same arguments, after checking that the
// libraries it needs load. Returns only when that is not possible, with status 1 and what is
// missing said on standard error, with the way to run headless.
int execTray(char** argv);

}  // namespace zelk

// Start at login on a Linux desktop: an XDG autostart entry, "zelk.desktop" in the
// "autostart" folder of $XDG_CONFIG_HOME (~/.config when that is unset or not absolute). Its
// existence is the setting, as the launch agent's is on the Mac. Reads the environment
// only; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk {

// The entry's path.
std::string xdgAutostartPath();
// Whether the entry exists.
bool xdgAutostartOn();
// On: writes the entry (0644, its folders made 0755 with parents) that starts `executable`
// with "--tray" at login; fails with the folder's or the write's error. Off: removes it; a
// missing entry is success.
Result<void> setXdgAutostart(bool on, const std::string& executable);

// The entry's text for `executable`.
std::string autostartEntry(const std::string& executable);
// One argument of an Exec line as the Desktop Entry rules want it: in double quotes when it
// holds a reserved character (", `, $ and \ escaped inside), "%" doubled, and then escaped as
// any string value is (a backslash doubled, line breaks and tabs as \n, \t, \r).
std::string execArgument(std::string_view arg);

}  // namespace zelk

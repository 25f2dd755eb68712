// Where the program keeps its files, where it runs from and where it is installed.
//
// All read the environment and the system; safe from any thread.
// The executable-path override is for tests: set it before any task that reads it starts.
#pragma once

#include <optional>
#include <string>

namespace zelk {

// The per-user data directory: macOS "~/Library/Application Support/ZELK"; Linux
// "$XDG_CONFIG_HOME/ZELK" (an absolute value only) or "~/.config/ZELK"; ".zelk-pc" when no
// home is known.
std::string dataDir();

// The running executable's absolute path, or "" when the platform cannot tell.
std::string executablePath();
// Tests: makes executablePath() answer `exe` (nullopt: the real one again).
void overrideExecutablePath(std::optional<std::string> exe);

// The platform's own answer, without the override (one per platform file).
std::string systemExecutablePath();

// The ".app" bundle holding the executable `exe`: `exe` made absolute against the working
// folder, symbolic links resolved (kept unresolved when that fails), three levels up; ""
// when `exe` is empty or that folder's name does not end in ".app".
std::string bundlePathOf(const std::string& exe);
// bundlePathOf(executablePath()).
std::string bundlePath();
// The installed bundle: the home Applications folder joined with "ZELK.app".
std::string installedBundle();
// Whether the running program is the installed copy: true outside any bundle; otherwise
// whether the running and the installed bundle are the same file (false when either cannot
// be read).
bool runningInstalled();

}  // namespace zelk

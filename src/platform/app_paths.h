// Where the program keeps its files and where it runs from.
//
// dataDir() and executablePath() read the environment and the system; safe from any thread.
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

}  // namespace zelk

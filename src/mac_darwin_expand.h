// Temporary: the path expansion of the file operations, until that area's header lands on
// main; then this header and its .cpp go and the desktop code includes the real one.
#pragma once

#include <string>

namespace zelk {

// The path an agent's text names: trimmed, a leading "~" or "~/" made the home folder, and
// cleaned lexically. Never fails.
std::string expandPath(const std::string& text);

}  // namespace zelk

// Desktop control on macOS through the system's command-line tools (platform/platform.h):
// the JavaScript for Automation runner, displays, screenshots, pointer and keyboard,
// windows, clipboard, opening things, and the system facts. Stateless; callers serialise
// the desktop operations (the operations' input lock). The parts live in jxa_darwin
// (scripts, displays), shot_darwin (screenshot), input_darwin (pointer, keys, typing) and
// windows_darwin (windows, clipboard, open, lock, facts); this header has the facts.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zelk {

// The display list for the computer's description ("index", "x", "y", "w", "h", "primary",
// "scale"); null when no display can be read.
Json screens();
// "macOS <version>", or "macOS".
std::string osName();
// The platform UUID, or the host name.
std::string machineID();

}  // namespace zelk

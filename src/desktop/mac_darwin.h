// Desktop control on macOS through the system's command-line tools (platform/platform.h):
// displays, screenshots, pointer and keyboard,
// windows, clipboard, opening things, and the system facts. Stateless; callers serialise
// the desktop operations (the operations' input lock). The parts live in displays_darwin
// (displays), shot_darwin (screenshot), input_darwin (pointer, keys, typing) and
// windows_darwin (windows, clipboard, open, lock, facts); this header has the facts and the
// backend that gathers them (desktop/desktop.h).
#pragma once

#include <string>

#include "desktop/desktop.h"

namespace zelk {

namespace mac {

// "macOS <version>", or "macOS".
std::string osName();
// The platform UUID, or the host name.
std::string machineID();

}  // namespace mac

// The Mac's backend: the parts above behind the common interface.
Desktop& macDesktop();

}  // namespace zelk

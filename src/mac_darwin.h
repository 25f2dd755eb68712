// Desktop control on macOS through the system's command-line tools (platform.h): the
// JavaScript for Automation runner, displays, screenshots, pointer and keyboard, windows,
// clipboard, opening things, and the system facts. Stateless; callers serialise the
// desktop operations (Ops::input). The parts live in mac_darwin_jxa (scripts, displays),
// mac_darwin_shot (screenshot), mac_darwin_input (pointer, keys, typing) and
// mac_darwin_windows (windows, clipboard, open, lock, facts).
#pragma once

#include <string>

#include "context.h"
#include "error.h"
#include "json.h"

namespace zelk {

// One desktop operation ("screenshot", "move", ... "open") with its whole argument object.
// Every operation except "open", "windows" and "clipboard" is refused while the screen is
// locked ("экран Mac заблокирован: ..."). Gives the operation's result (null for the input
// operations and "open") or its error; unknown names fail with "неизвестная операция <op>".
Result<Json> screenOp(const ContextPtr& ctx, const std::string& op, const Json& args);

// The display list for the computer's description ("index", "x", "y", "w", "h", "primary",
// "scale"); null when no display can be read.
Json screens();
// "macOS <version>", or "macOS".
std::string osName();
// The platform UUID, or the host name.
std::string machineID();

}  // namespace zelk

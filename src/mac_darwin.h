// Desktop control on macOS through the system's command-line tools (platform.h): the
// JavaScript for Automation runner, displays, screenshots, pointer and keyboard, windows,
// clipboard, opening things, and the system facts. Stateless; callers serialise the
// desktop operations (Ops::input).
#pragma once

#include <string>

#include "context.h"
#include "error.h"
#include "json.h"

namespace zelk {

// One desktop operation ("screenshot", "move", ... "open") with its whole argument object.
Result<Json> screenOp(const ContextPtr& ctx, const std::string& op, const Json& args);

// The display list for the computer's description; null when no display can be read.
Json screens();
// "macOS <version>", or "macOS".
std::string osName();
// The platform UUID, or the host name.
std::string machineID();

}  // namespace zelk

// The desktop operations of the agents: their arguments read and handed to the desktop
// layer, their results made JSON. Called under the operations' input lock.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zelk {

// One desktop operation ("screenshot", "move", ... "open") with its whole argument object.
// Every operation except "open", "windows" and "clipboard" is refused while the screen is
// locked ("экран Mac заблокирован: ..."). Gives the operation's result (null for the input
// operations and "open") or its error; unknown names fail with "неизвестная операция <op>".
Result<Json> screenOp(const ContextPtr& ctx, const std::string& op, const Json& args);

}  // namespace zelk

// The JavaScript for Automation runner and the display list.
//
// Every desktop script runs in its own /usr/bin/osascript process (platform().osascript)
// with a time limit. Scripts are constant texts; every variable value travels as an argument
// after the script, never spliced into it. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/desktop.h"

namespace zelk {

// One display (desktop/desktop.h); the Mac's name for it.
using macScreen = Monitor;

// The time limit of one script run (60 s); tests shrink it before any script runs.
Duration jxaLimit();
void setJxaLimit(Duration d);

// Runs `script` with `args` as the argument array of its run function, bound to `ctx` and
// to the time limit. Gives the tool's output (standard output and error in the order written)
// trimmed of white space. Fails with that trimmed output when the tool failed, or, when it
// printed nothing, with the system's description ("exit status 1", "signal: killed",
// "fork/exec ...").
Result<std::string> jxa(const ContextPtr& ctx, std::string_view script,
                        const std::vector<std::string>& args = {});

// The displays in the system's order, the first one primary; empty when they cannot be
// read. Only the time limit applies (no request context).
std::vector<macScreen> monitorsMac();

}  // namespace zelk

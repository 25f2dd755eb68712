// The JavaScript for Automation runner: the Mac's desktop backend and the menu bar's
// notifications run their scripts through it.
//
// Every script runs in its own /usr/bin/osascript process (platform().osascript) with a time
// limit. Scripts are constant texts; every variable value travels as an argument after the
// script, never spliced into it. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zelk {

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

}  // namespace zelk

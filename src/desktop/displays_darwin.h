// The Mac's display list, read by a script (platform/jxa.h). Stateless; safe from any thread.
#pragma once

#include <vector>

#include "desktop/desktop.h"

namespace zelk::mac {

// One display (desktop/desktop.h); the Mac's name for it.
using macScreen = Monitor;

// The displays in the system's order, the first one primary; empty when they cannot be
// read. Only the script runner's time limit applies (no request context).
std::vector<macScreen> monitorsMac();

}  // namespace zelk::mac

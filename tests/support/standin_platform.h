// The platform layer pointed at the stand-ins of the macOS tools in build/standin, with the
// desktop switched on: for the desktop tests in process, and for the program's own build
// over the stand-ins (standin_agent.cpp).
#pragma once

#include "platform/platform.h"

namespace zelk::testing {

void pointAtStandins(Platform& p);

}  // namespace zelk::testing

// The crash watchdog's tests: what they expect of a recorded window step.
#pragma once

#include <string>

#include "base/version.h"

namespace zelk::testing {

// A window step is recorded after the program's version and a space.
inline const std::string kV = std::string(version) + " ";

}  // namespace zelk::testing

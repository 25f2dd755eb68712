// The agent strings by which the panel tells the program's requests apart.
#pragma once

#include <string>

#include "base/version.h"

namespace zelk {

// "ZELKPC/<version>": the link, pairing and the panel's other JSON endpoints.
inline std::string pcAgent() { return std::string("ZELKPC/") + version; }
// "ZELKMac/<version>": the update package download.
inline std::string macAgent() { return std::string("ZELKMac/") + version; }

}  // namespace zelk

// The computer's facts as the panel hears them: in every greeting (beside its displays) and
// at the start of pairing. A plain value.
#pragma once

#include <string>

namespace zelk {

struct PcFacts {
  std::string name;     // the host name
  std::string os;       // the system's name and version
  std::string machine;  // the machine's identifier
  std::string winuser;  // the login name
};

}  // namespace zelk

// Placeholder until the desktop operations land.
#include "mac_darwin.h"

namespace zelk {

Result<Json> screenOp(const ContextPtr&, const std::string& op, const Json&) {
  return Fail("неизвестная операция " + op);
}
Json screens() { return nullptr; }
std::string osName() { return "macOS"; }
std::string machineID() { return ""; }

}  // namespace zelk

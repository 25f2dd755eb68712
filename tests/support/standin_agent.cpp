// Linked with the program's own main (src/main/main.cpp) into zelk-standins: the whole
// program, reaching the desktop through the stand-ins, which answer from the scenario and
// log what they are asked (tests/standin/standin.h). For tests of the real process that
// need the desktop on Linux, and for the demo.
#include "standin_platform.h"

namespace zelk::testing {
namespace {

// Before main runs, so before any task reads the record.
[[maybe_unused]] const bool pointed = [] {
  pointAtStandins(platform());
  return true;
}();

}  // namespace
}  // namespace zelk::testing

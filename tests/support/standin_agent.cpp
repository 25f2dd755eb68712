// Linked with the program's own main (src/main/main.cpp) into zelk-standins: the whole
// program, reaching the desktop through the stand-ins, which answer from the scenario and
// log what they are asked (tests/standin/standin.h). For tests of the real process that
// need the desktop on Linux, and for the demo.
#include "standin_platform.h"

namespace {

// Before main runs, so before any task reads the record.
[[maybe_unused]] const bool pointed = [] {
  zelk::testing::pointAtStandins(zelk::platform());
  return true;
}();

}  // namespace

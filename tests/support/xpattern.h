// The picture the test client (xclient_main.cpp) draws in its windows, and what a test
// expects to see there: blocks of eight pure colours, which every depth shows exactly.
#pragma once

#include <array>
#include <cstdint>

namespace zelk::testing {

constexpr int kPatternBlock = 32;

// The colour of window-relative pixel (x, y) of the `index`-th window, as RGB.
inline std::array<uint8_t, 3> patternColor(int index, int x, int y) {
  const int k = (x / kPatternBlock + (y / kPatternBlock) * 3 + index) % 8;
  return {uint8_t(k & 1 ? 255 : 0), uint8_t(k & 2 ? 255 : 0), uint8_t(k & 4 ? 255 : 0)};
}

}  // namespace zelk::testing

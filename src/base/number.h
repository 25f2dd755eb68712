// Whole numbers from JSON's doubles.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zelk {

// `v` truncated toward zero; 0 for NaN, saturated outside the 64-bit range.
inline int64_t truncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();  // 2^63
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace zelk

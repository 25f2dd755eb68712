// Update offers as the panel announces them under "latest", and the dotted-version
// comparison that decides whether one counts. Plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// An update offer as the panel announces it under "latest". All empty: nothing offered.
struct Latest {
  std::string Version;
  std::string Sha256;
  int64_t Size = 0;
  bool operator==(const Latest&) const = default;
};

// Whether dotted version `a` is newer than `b` (fields compared as signed 64-bit numbers,
// non-numbers as 0, out-of-range as the nearest bound; empty versions are never newer).
bool newer(const std::string& a, const std::string& b);

// Whether the offer counts: newer than `running` and carrying a checksum.
bool offerCounts(const Latest& l, const std::string& running);

}  // namespace zelk

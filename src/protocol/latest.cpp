// The dotted-version comparison.
#include "protocol/latest.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace zelk {

namespace {

// One version field as a signed decimal number: optional sign, then digits only. Anything
// else counts as 0; a number beyond the 64-bit range counts as the nearest bound.
int64_t fieldValue(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
  }
  // Accumulate the magnitude as unsigned; past the bound the answer is the bound itself.
  constexpr uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t limit = neg ? maxPos + 1 : maxPos;
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) {
      return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    v = v * 10 + d;
  }
  if (neg) return v == maxPos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

bool newer(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  auto fa = fields(a);
  auto fb = fields(b);
  for (size_t i = 0; i < fa.size() || i < fb.size(); i++) {
    int64_t x = i < fa.size() ? fieldValue(fa[i]) : 0;
    int64_t y = i < fb.size() ? fieldValue(fb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool offerCounts(const Latest& l, const std::string& running) {
  return newer(l.Version, running) && !l.Sha256.empty();
}

}  // namespace zelk

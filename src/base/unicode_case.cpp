/*
 * Lowercases UTF-8 text by code point through a range table, and offers separate ASCII-only
 * folding that works byte by byte.
 */
#include "base/unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace zelk {

namespace {

// One run of code points sharing an offset to their lowercase; the search in lowerRune needs the
// table sorted by `first`, without overlaps.
struct CaseRange {
  char32_t first, last;
  uint8_t stride;  // 1: every code point; 2: every other one (alternating upper/lower pairs)
  int32_t delta;
};

#include "base/unicode_case_table.inc"

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

char32_t lowerRune(char32_t r) {
  // The last range that starts at or before r.
  const CaseRange* it =
      std::upper_bound(std::begin(kLowerRanges), std::end(kLowerRanges), r,
                       [](char32_t v, const CaseRange& c) { return v < c.first; });
  if (it == std::begin(kLowerRanges)) return r;
  --it;
  // With stride 2 and first 0x100, 0x102 is at offset 2 and gets delta, while 0x101 is at offset 1
  // and stays.
  if (r > it->last || (r - it->first) % it->stride != 0) return r;
  return static_cast<char32_t>(static_cast<int32_t>(r) + it->delta);
}

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(asciiLower(static_cast<char>(c)));
      i++;
      continue;
    }
    size_t len;
    appendRune(out, lowerRune(decodeRune(s.substr(i), len)));
    // Advances by the bytes read, as the lowercase form may be encoded in a different length.
    i += len;
  }
  return out;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters lie outside A to Z, so they stay intact.
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalAsciiFold(std::string_view a, std::string_view b) {
  // Texts of different lengths are unequal.
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace zelk

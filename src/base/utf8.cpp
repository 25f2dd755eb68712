#include "base/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zelk {

// The lead byte gives the count of continuation bytes, the first payload bits and the smallest
// value allowed for that length. `len` stays 1 until every check has passed, so a caller resumes
// at the very next byte after a failure. E2 82 AC goes 0x2, 0x82, 0x20AC, with `len` 3.
char32_t decodeRune(std::string_view s, size_t& len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t r, min;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    return kBadRune;
  }
  // Must come before the loop, which reads `need` bytes past the lead without a bounds check of
  // its own.
  if (s.size() < need + 1) return kBadRune;
  for (size_t i = 1; i <= need; i++) {
    if ((b(i) & 0xC0) != 0x80) return kBadRune;
    r = (r << 6) | (b(i) & 0x3F);
  }
  // `min` catches overlong forms: E0 80 80 has the right shape but gives 0, below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBadRune;
  len = need + 1;
  return r;
}

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops short of U+200B, which has no width and is not white space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// An empty `s` would wrap the size below zero. The result is only a candidate: after stray
// continuation bytes, the character found there may end before `s` does, so callers compare start
// + len with the size.
size_t lastRuneStart(std::string_view s) {
  size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    start--;
  }
  return start;
}

// Does not check `cp`, so the caller must pass a valid code point. U+00E9 gives C3 A9: 0xE9 >> 6
// is 3, and the low six bits are 0x29.
void appendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t runeCount(std::string_view s) {
  size_t n = 0, len;
  for (size_t i = 0; i < s.size(); i += len, n++) decodeRune(s.substr(i), len);
  return n;
}

std::string cutRunes(std::string_view text, size_t n) {
  size_t pos = 0, count = 0, len;
  while (pos < text.size()) {
    // Tested before decoding, so the cut falls between characters and `n` = 0 gives an empty
    // string.
    if (count == n) return std::string(text.substr(0, pos));
    decodeRune(text.substr(pos), len);
    pos += len;
    count++;
  }
  return std::string(text);
}

std::string cutMarked(std::string_view text, size_t n) {
  std::string cut = cutRunes(text, n);
  if (cut.size() < text.size()) cut += "...";
  return cut;
}

std::string_view trimRune(std::string_view s) {
  // An incomplete character has at most three bytes, hence three rounds. "a" E2 82 loses 82, then
  // E2, and stops at "a".
  for (int k = 0; k < 3 && !s.empty(); k++) {
    size_t start = lastRuneStart(s), len;
    char32_t r = decodeRune(s.substr(start), len);
    // The length test catches a stray byte after a whole character: in C3 A9 80 the decoded
    // character ends at 2, not 3, so 80 is dropped.
    if (!badRune(r, len) && start + len == s.size()) break;
    s.remove_suffix(1);
  }
  return s;
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = decodeRune(s.substr(i), len);
    // Tested first, and it prints the raw byte, since `r` holds only the replacement value. A real
    // U+FFFD goes on to the last branch and is copied.
    if (badRune(r, len)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += char(r);
    } else if (r >= 0x20 && r < 0x7F) {
      out += char(r);
    } else if (r < 0x80) {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          // Also takes DEL, which the printable range above excludes: it becomes \x7f.
          std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(r));
          out += buf;
      }
    } else if (r < 0xA0 || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF ||
               (r >= 0x200B && r <= 0x200F) || (r >= 0xE000 && r <= 0xF8FF)) {
      // Controls, format characters and private use are not printable.
      std::snprintf(buf, sizeof buf, r > 0xFFFF ? "\\U%08x" : "\\u%04x", unsigned(r));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

bool validUtf8(std::string_view s) {
  // The hot loop of "read": ASCII eight bytes at a time, other characters checked in place
  // without computing their code points.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Keeps the eight-byte read inside the text; memcpy is used because `p + i` may be unaligned.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // One set top bit means a non-ASCII byte somewhere in the eight. The code below then moves
      // on by one character and the fast path is tried again.
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t b0 = p[i];
    if (b0 < 0x80) {
      i++;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (i + 2 >= n) return false;
      const uint8_t b1 = p[i + 1];
      // The second byte alone decides both exclusions: below A0 after E0 is overlong, and above 9F
      // after ED is a surrogate (ED A0 80 would be U+D800).
      const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      if (b1 < lo || b1 > hi || (p[i + 2] & 0xC0) != 0x80) return false;
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (i + 3 >= n) return false;
      const uint8_t b1 = p[i + 1];
      // Likewise, F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within
      // U+10FFFF.
      const uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
      if (b1 < lo || b1 > hi || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) {
        return false;
      }
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// An invalid byte decodes to U+FFFD, which is not white space, so trimming stops there at either
// end.
std::string_view trimSpace(std::string_view s) {
  size_t len;
  while (!s.empty() && isSpaceRune(decodeRune(s, len))) s.remove_prefix(len);
  // From the end: step back over the last character each time.
  while (!s.empty()) {
    size_t start = lastRuneStart(s);
    char32_t r = decodeRune(s.substr(start), len);
    if (start + len != s.size() || !isSpaceRune(r)) break;  // an invalid byte, or no space
    s.remove_suffix(len);
  }
  return s;
}

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t len;
  for (size_t i = 0; i < s.size(); i += len) {
    char32_t r = decodeRune(s.substr(i), len);
    bool lineBreak =
        r == '\r' || r == '\n' || r == '\v' || r == '\f' || r == 0x85 || r == 0x2028 || r == 0x2029;
    if (lineBreak) {
      out += ' ';
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

std::string inertLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t len;
  for (size_t i = 0; i < s.size(); i += len) {
    char32_t r = decodeRune(s.substr(i), len);
    // A space, not a mark: tabs and line breaks read as the white space they were meant as,
    // and an escape sequence loses its power while its harmless rest stays legible.
    bool control = r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029;
    if (badRune(r, len)) {
      out += "\xEF\xBF\xBD";
    } else if (control) {
      out += ' ';
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t len;
  for (size_t i = 0; i < s.size(); i += len) {
    char32_t r = decodeRune(s.substr(i), len);
    if (badRune(r, len)) {
      // Three bytes replace one, so the result can outgrow the reserve. A cut-off E2 82 gives two
      // U+FFFD.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

}  // namespace zelk

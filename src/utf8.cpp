/*
 * Decodes UTF-8 one character at a time and writes text in quotes on top of that. The quoting loop
 * advances by the length each decode sets, which is at least 1 even for a bad byte, so it always
 * ends.
 */
#include "utf8.h"

namespace zelk {

char32_t decodeRune(std::string_view s, size_t& len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t r, min;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. E2 82 AC
  // shows the path: r goes 2, 0x82, 0x20AC.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    return kBadRune;
  }
  if (s.size() < need + 1) return kBadRune;
  for (size_t i = 1; i <= need; i++) {
    if ((b(i) & 0xC0) != 0x80) return kBadRune;
    r = (r << 6) | (b(i) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below 0x800), surrogates and values past the Unicode
  // range, with `len` still 1.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBadRune;
  len = need + 1;
  return r;
}

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace zelk

namespace zelk {

std::string quoteText(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t len;
  for (size_t i = 0; i < s.size(); i += len) {
    char32_t r = decodeRune(s.substr(i), len);
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The length tells a bad byte from a real U+FFFD in the text, which takes three bytes and is
    // kept.
    if (r == kBadRune && len == 1) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r < 0x20 || r == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out + "\"";
}

}  // namespace zelk

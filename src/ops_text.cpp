/*
 * Checks, decodes and encodes UTF-8, and builds on that the trimming of white space and the
 * conversion of file bytes and command output to text. decodeAt is the strict decoder behind
 * runeAt, trimSpace, trimRune and decodeOut, while validUtf8 applies the same byte ranges in a
 * faster loop. decodeText and decodeOut first try the whole input, then the input without a
 * cut-off last character, and convert only when both checks fail. Nothing is shared between calls.
 */
#include "ops_text.h"

#include <cstdint>
#include <cstring>

namespace zelk {

namespace {

// Decodes one character at s[i]; returns its length, or 0 when the bytes there are not a
// valid UTF-8 character. `cp` receives the code point.
size_t decodeAt(const uint8_t* s, size_t n, size_t i, uint32_t& cp) {
  // Needs i < n. `cp` is left untouched when the result is 0, so callers must test the length
  // first.
  uint8_t b0 = s[i];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t left = n - i;
  // C0 and C1 could only start overlong forms of ASCII, hence the start at C2. C3 A9 gives 3 << 6
  // | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || (s[i + 1] & 0xC0) != 0x80) return 0;
    cp = (b0 & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    uint8_t b1 = s[i + 1], b2 = s[i + 2];
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80) return 0;
    cp = (b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    uint8_t b1 = s[i + 1], b2 = s[i + 2], b3 = s[i + 3];
    // After F0 a second byte below 90 would be an overlong form; after F4 one above 8F would pass
    // U+10FFFF.
    uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80) return 0;
    cp = (b0 & 0x07u) << 18 | (b1 & 0x3Fu) << 12 | (b2 & 0x3Fu) << 6 | (b3 & 0x3Fu);
    return 4;
  }
  return 0;
}

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool isSpace(uint32_t cp) {
  switch (cp) {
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
  }
  return cp >= 0x2000 && cp <= 0x200A;
}

// True when the last character of s decodes as a valid UTF-8 character.
bool lastRuneValid(std::string_view s) {
  const uint8_t* p = bytesOf(s);
  size_t n = s.size();
  // Reads the last byte, so `s` must not be empty; trimRune checks that before each call.
  if (p[n - 1] < 0x80) return true;
  // The start of the last character: at most four bytes back.
  size_t lim = n >= 4 ? n - 4 : 0;
  size_t start = n - 1;
  while (start > lim && (p[start] & 0xC0) == 0x80) start--;
  uint32_t cp;
  size_t len = decodeAt(p, n, start, cp);
  // The character must also reach the end: in C3 A9 A9 the walk back stops at C3, which decodes to
  // 2 bytes of 3, so the stray last byte makes it invalid.
  return len != 0 && start + len == n;
}

}  // namespace

size_t runeAt(std::string_view s, size_t i, uint32_t& cp) {
  return decodeAt(bytesOf(s), s.size(), i, cp);
}

// Does not check `cp`: the caller must keep surrogates and values above 0x10FFFF out. 0x20AC takes
// the three-byte branch and becomes E2 82 AC.
void appendRune(std::string& out, uint32_t cp) {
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

// Trims by whole characters from both ends and stops at the first one that is not white space or
// does not decode. The result is a view into `s` and lives only as long as its bytes.
std::string_view trimSpace(std::string_view s) {
  const uint8_t* p = bytesOf(s);
  size_t b = 0, e = s.size();
  while (b < e) {
    uint32_t cp;
    size_t len = decodeAt(p, e, b, cp);
    if (len == 0 || !isSpace(cp)) break;
    b += len;
  }
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (p[start] & 0xC0) == 0x80 && e - start < 4) start--;
    uint32_t cp;
    // `e` is passed as the length, so bytes already trimmed cannot complete a character.
    size_t len = decodeAt(p, e, start, cp);
    if (len == 0 || start + len != e || !isSpace(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool validUtf8(std::string_view s) {
  // The hot loop of "read": ASCII eight bytes at a time, other characters checked in place
  // without computing their code points.
  const uint8_t* p = bytesOf(s);
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      // memcpy allows a load from any alignment. The mask tests the top bit of every byte, so the
      // byte order of the machine does not matter.
      std::memcpy(&w, p + i, 8);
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
      // These limits must stay equal to those in decodeAt, or the two would disagree on what is
      // valid.
      const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      if (b1 < lo || b1 > hi || (p[i + 2] & 0xC0) != 0x80) return false;
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (i + 3 >= n) return false;
      const uint8_t b1 = p[i + 1];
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

std::string_view trimRune(std::string_view s) {
  // Three rounds are enough, as a cut-off character has at most three bytes. For "a" E2 82 the 82
  // goes, then the E2, and "a" remains.
  for (int k = 0; k < 3 && !s.empty(); k++) {
    if (lastRuneValid(s)) break;
    s.remove_suffix(1);
  }
  return s;
}

Decoded decodeText(std::string bytes) {
  const std::string_view b = bytes;
  Decoded d;
  const uint8_t* p = bytesOf(b);
  const size_t n = b.size();
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    d.text.assign(b.substr(3));
    d.encoding = "utf-8-bom";
    d.isText = true;
    return d;
  }
  // Must come before the zero-byte test: ASCII text in UTF-16 has a zero in every unit and would
  // pass for binary data.
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    const bool little = p[0] == 0xFF;
    // An odd last byte forms no unit and is ignored.
    const size_t units = (n - 2) / 2;
    auto unit = [&](size_t k) -> uint32_t {
      const uint8_t* q = p + 2 + 2 * k;
      return little ? (q[0] | uint32_t(q[1]) << 8) : (uint32_t(q[0]) << 8 | q[1]);
    };
    d.text.reserve(units * 3 / 2);
    for (size_t k = 0; k < units; k++) {
      uint32_t u = unit(k);
      if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
        uint32_t v = unit(k + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra k++ skips the
          // second half.
          appendRune(d.text, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          k++;
          continue;
        }
      }
      if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // unpaired surrogate
      appendRune(d.text, u);
    }
    d.encoding = "utf-16";
    d.isText = true;
    return d;
  }
  if (std::memchr(p, 0, n < 8000 ? n : 8000) != nullptr) return d;  // binary
  d.isText = true;
  if (validUtf8(b) || validUtf8(trimRune(b))) {
    // The full bytes are kept, including a cut-off last character. `b` and `p` look into `bytes`
    // and must not be used after this move.
    d.text = std::move(bytes);
    d.encoding = "utf-8";
    return d;
  }
  // Each byte becomes the code point of the same value, which takes at most two bytes in UTF-8.
  d.text.reserve(n * 2);
  for (size_t i = 0; i < n; i++) appendRune(d.text, p[i]);
  d.encoding = "latin-1";
  return d;
}

// Once any other byte is invalid, a cut-off last character is replaced as well. `inBad` joins
// neighbouring bad bytes, so "a" FF FE "b" becomes "a?b".
std::string decodeOut(std::string bytes) {
  if (validUtf8(bytes) || validUtf8(trimRune(bytes))) return bytes;
  const uint8_t* p = bytesOf(bytes);
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  bool inBad = false;
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t len = decodeAt(p, n, i, cp);
    if (len == 0) {
      if (!inBad) out.push_back('?');
      inBad = true;
      i++;
      continue;
    }
    inBad = false;
    out.append(bytes, i, len);
    i += len;
  }
  return out;
}

}  // namespace zelk

#include "base/json.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace zelk {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t hasZeroByte(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// True when any of the 8 bytes needs a closer look: a quote, a backslash, a control byte or
// a byte of a multi-byte character.
inline bool special(uint64_t x) {
  return ((x | hasZeroByte(x ^ (kOnes * '"')) | hasZeroByte(x ^ (kOnes * '\\')) |
           ((x - kOnes * 0x20) & ~x)) &
          kHighs) != 0;
}

void writeString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0, flushed = 0;
  while (i < n) {
    // Long runs of plain ASCII (base64 chunks, most paths) go eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if (special(x)) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      i++;
      continue;
    }
    if (c >= 0x80) {
      size_t len;
      if (decodeRune(std::string_view(p + i, n - i), len) == kBadRune && len == 1) {
        // One U+FFFD for each invalid byte, the count the panel's readers expect (a cut-off
        // three-byte character is two bad bytes, not one).
        out.append(p + flushed, i - flushed);
        out += "\xEF\xBF\xBD";
        flushed = i + 1;
      }
      i += len;
      continue;
    }
    out.append(p + flushed, i - flushed);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    flushed = ++i;
  }
  out.append(p + flushed, n - flushed);
  out += '"';
}

void writeValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::string:
      writeString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>())
                                      : std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ',';
        first = false;
        writeValue(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        writeString(out, it.key());
        out += ':';
        writeValue(out, it.value());
      }
      out += '}';
      return;
    }
    default:
      // Floating-point numbers (and the kinds the program never makes) as the library
      // writes them, so every number reads back the same.
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string DumpJson(const Json& v) {
  // Our own writer: the library's writes about 200 MB/s and puts one U+FFFD for a whole
  // broken sequence; this one follows its format otherwise, byte for byte.
  std::string out;
  writeValue(out, v);
  return out;
}

}  // namespace zelk

#include "base/json.h"

#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>
#include <vector>

#include "base/hex.h"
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

// The value of the four hex digits at `p`, or -1.
int hex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; k++) {
    char c = p[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool highSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool lowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// What the pass before parsing found.
struct Scan {
  bool tooDeep = false;
  bool tooMany = false;      // more values than the caller takes
  std::vector<size_t> lone;  // where each unpaired surrogate escape starts (its backslash)
};

// Steps over the rest of a string whose opening quote is before `i`; returns the index past
// its closing quote (n when it has none). Notes unpaired surrogate escapes.
size_t skipString(const char* p, size_t n, size_t i, std::vector<size_t>& lone) {
  for (;;) {
    // Strings can be megabytes of base64: eight bytes at a time up to a quote or backslash.
    while (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if ((hasZeroByte(x ^ (kOnes * '"')) | hasZeroByte(x ^ (kOnes * '\\'))) != 0) break;
      i += 8;
    }
    while (i < n && p[i] != '"' && p[i] != '\\') i++;
    if (i >= n) return n;
    if (p[i] == '"') return i + 1;
    if (i + 1 < n && p[i + 1] == 'u' && i + 6 <= n) {
      int u = hex4(p + i + 2);
      if (highSurrogate(u)) {
        if (i + 12 <= n && p[i + 6] == '\\' && p[i + 7] == 'u' && lowSurrogate(hex4(p + i + 8))) {
          i += 12;
          continue;
        }
        lone.push_back(i);
        i += 6;
        continue;
      }
      if (lowSurrogate(u)) {
        lone.push_back(i);
        i += 6;
        continue;
      }
    }
    i += 2;  // any other escape; the parser judges it
  }
}

// What stands between values outside strings.
bool separator(char c) {
  return c == ',' || c == ':' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// One pass over the text outside its strings, counting open lists and objects and the values:
// a string, a list or an object each count one, as does every run of other bytes between
// separators and brackets (a number or a literal). For text the parser accepts, the depth here
// is never below the parser's depth at the same place, and the count never below the number
// of values and members' names the parser makes.
Scan scan(std::string_view text, size_t maxValues) {
  Scan s;
  const char* p = text.data();
  const size_t n = text.size();
  int depth = 0;
  size_t values = 0;
  bool inToken = false;  // the byte before was part of a number or a literal
  size_t i = 0;
  while (i < n) {
    char c = p[i++];
    bool token = false;
    if (c == '"') {
      i = skipString(p, n, i, s.lone);
      values++;
    } else if (c == '[' || c == '{') {
      values++;
      if (++depth > kMaxJsonDepth) {
        s.tooDeep = true;
        return s;
      }
    } else if (c == ']' || c == '}') {
      if (depth > 0) depth--;
    } else if (!separator(c)) {
      token = true;
      if (!inToken) values++;
    }
    inToken = token;
    if (values > maxValues) {
      s.tooMany = true;
      return s;
    }
  }
  return s;
}

// Where the texts that JsonPieces points to go: after byte `at` of the own text.
struct Reference {
  size_t at;
  std::string_view text;
};
using References = std::vector<Reference>;

// How many bytes from `i` on are plain ASCII, sixteen or eight at a time (base64 chunks,
// most paths); the bytes after the run are left to the caller.
size_t plainRun(const char* p, size_t n, size_t i) {
#if defined(__SSE2__)
  // Signed, so bytes from 0x80 up count as below 0x20 too.
  const __m128i low = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(x, low), _mm_or_si128(_mm_cmpeq_epi8(x, quote),
                                                                    _mm_cmpeq_epi8(x, backslash)));
    if (_mm_movemask_epi8(bad) != 0) break;
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (special(x)) break;
    i += 8;
  }
  return i;
}

bool plainByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

// Whether `s` is written as it is, between quotes.
bool plainText(std::string_view s) {
  size_t i = plainRun(s.data(), s.size(), 0);
  for (; i < s.size(); i++) {
    if (!plainByte(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

void writeString(std::string& out, std::string_view s, References* refs) {
  if (refs && s.size() >= kJsonPieceMin && plainText(s)) {
    out += '"';
    refs->push_back({out.size(), s});
    out += '"';
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0, flushed = 0;
  while (i < n) {
    i = plainRun(p, n, i);
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (plainByte(c)) {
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
        AppendHex(out, std::string_view(p + i, 1));
    }
    flushed = ++i;
  }
  out.append(p + flushed, n - flushed);
  out += '"';
}

void writeValue(std::string& out, const Json& v, References* refs) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::string:
      writeString(out, v.get_ref<const std::string&>(), refs);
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
        writeValue(out, e, refs);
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
        writeString(out, it.key(), refs);
        out += ':';
        writeValue(out, it.value(), refs);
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

Result<Json> ParseJson(std::string_view text, size_t maxValues) {
  Scan s = scan(text, maxValues);
  if (s.tooDeep) {
    return Fail("не JSON: вложенность глубже " + std::to_string(kMaxJsonDepth) + " уровней");
  }
  if (s.tooMany) return Fail("не JSON: больше " + std::to_string(maxValues) + " значений");
  Json v;
  if (s.lone.empty()) {
    v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  } else {
    // Each escape is mended in place: six bytes for six bytes.
    std::string mended(text);
    for (size_t at : s.lone) mended.replace(at, 6, "\\ufffd");
    v = Json::parse(mended, nullptr, /*allow_exceptions=*/false);
  }
  if (v.is_discarded()) return Fail("не JSON");
  return v;
}

Json ObjectWithRoom(size_t members) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(members);
  return j;
}

std::string DumpJson(const Json& v) {
  // Our own writer: the library's writes about 200 MB/s and puts one U+FFFD for a whole
  // broken sequence; this one follows its format otherwise, byte for byte.
  std::string out;
  writeValue(out, v, nullptr);
  return out;
}

JsonPieces::JsonPieces(const Json& v) {
  References refs;
  writeValue(own_, v, &refs);
  size_t from = 0;
  for (const Reference& r : refs) {
    pieces_.emplace_back(own_.data() + from, r.at - from);
    pieces_.push_back(r.text);
    size_ += r.text.size();
    from = r.at;
  }
  pieces_.emplace_back(own_.data() + from, own_.size() - from);
  size_ += own_.size();
}

}  // namespace zelk

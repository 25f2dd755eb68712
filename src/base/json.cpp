#include "base/json.h"

#include <charconv>
#include <cstring>
#include <random>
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

// A string value the library's lexer is spared: its bytes lie between `begin` and `end`
// (its quotes excluded), plain ASCII to be taken as they are.
struct Plain {
  size_t begin, end;
};

// Strings of at least this many bytes are taken out of what the library parses and put in
// afterwards: its lexer takes a string a byte at a time (about 100 MB/s), a copy takes it at
// memory speed (a chunk's base64 is megabytes).
constexpr size_t kLongPlain = 4096;

// What the pass before parsing found.
struct Scan {
  bool tooDeep = false;
  bool tooMany = false;      // more values than the caller takes
  std::vector<size_t> lone;  // where each unpaired surrogate escape starts (its backslash)
  std::vector<Plain> plain;  // long plain string values, in order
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

bool plainText(std::string_view s);

// Notes the string between `begin` and `end` when it is plain and a value (not a member's
// name, which a colon follows).
void notePlain(const char* p, size_t n, size_t begin, size_t end, std::vector<Plain>& plain) {
  size_t j = end + 1;
  while (j < n && (p[j] == ' ' || p[j] == '\n' || p[j] == '\r' || p[j] == '\t')) j++;
  if (j < n && p[j] == ':') return;
  if (plainText(std::string_view(p + begin, end - begin))) plain.push_back(Plain{begin, end});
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
      const size_t begin = i;
      i = skipString(p, n, i, s.lone);
      values++;
      // Closed by its quote (one at the very end that is escaped fails notePlain's test).
      if (i - begin > kLongPlain && p[i - 1] == '"') notePlain(p, n, begin, i - 1, s.plain);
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

// The tag of the long texts taken out of a parse: a zero byte and a random text made once, so
// that no text from outside can pose as one.
const std::string& plainTag() {
  static const std::string* tag = [] {
    std::random_device rd;
    std::string bytes(8, '\0');
    for (char& c : bytes) c = static_cast<char>(rd());
    return new std::string(std::string(1, '\0') + "zelk-" + HexEncode(bytes) + ":");
  }();
  return *tag;
}

// Puts each long text back where its tag stands in `v`.
void putPlain(Json& v, std::string_view text, const std::vector<Plain>& plain,
              const std::string& tag, std::vector<bool>& used) {
  if (v.is_string()) {
    std::string& s = v.get_ref<std::string&>();
    if (s.size() <= tag.size() || s.compare(0, tag.size(), tag) != 0) return;
    size_t k = 0;
    auto r = std::from_chars(s.data() + tag.size(), s.data() + s.size(), k);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || k >= plain.size() || used[k]) return;
    used[k] = true;
    s.assign(text.data() + plain[k].begin, plain[k].end - plain[k].begin);
  } else if (v.is_structured()) {
    for (Json& e : v) putPlain(e, text, plain, tag, used);
  }
}

}  // namespace

Result<Json> ParseJson(std::string_view text, size_t maxValues) {
  Scan s = scan(text, maxValues);
  if (s.tooDeep) {
    return Fail("не JSON: вложенность глубже " + std::to_string(kMaxJsonDepth) + " уровней");
  }
  if (s.tooMany) return Fail("не JSON: больше " + std::to_string(maxValues) + " значений");
  std::string mended;
  if (!s.lone.empty()) {
    // Each escape is mended in place: six bytes for six bytes.
    mended.assign(text);
    for (size_t at : s.lone) mended.replace(at, 6, "\\ufffd");
    text = mended;
  }
  // The long texts stand in as tags ("\u0000", the tag, their number). A tag read back
  // has a zero byte, which only an escape gives: the text left to parse is all that could
  // pose as one, and when it holds the tag anywhere else (no text from outside will) the
  // whole text is parsed instead.
  const std::string& tag = plainTag();
  const std::string_view mark = std::string_view(tag).substr(1);
  std::string lean;
  if (!s.plain.empty()) {
    size_t from = 0;
    for (size_t k = 0; k < s.plain.size(); k++) {
      lean.append(text.data() + from, s.plain[k].begin - from);
      lean += "\\u0000";
      lean += mark;
      lean += std::to_string(k);
      from = s.plain[k].end;
    }
    lean.append(text.data() + from, text.size() - from);
    size_t marks = 0;
    for (size_t at = lean.find(mark); at != std::string::npos; at = lean.find(mark, at + 1))
      marks++;
    if (marks != s.plain.size()) lean.clear();
  }
  Json v;
  if (lean.empty()) {
    v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  } else {
    v = Json::parse(lean, nullptr, /*allow_exceptions=*/false);
    if (!v.is_discarded()) {
      std::vector<bool> used(s.plain.size());
      putPlain(v, text, s.plain, tag, used);
    }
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

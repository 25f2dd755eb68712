#include "base/base64.h"

#include <array>
#include <cstdint>

namespace zelk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kBad = 0xFF;
constexpr uint8_t kSkip = 0xFE;  // CR and LF
constexpr uint8_t kPad = 0xFD;

constexpr std::array<uint8_t, 256> makeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; i++) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  t['\r'] = kSkip;
  t['\n'] = kSkip;
  t['='] = kPad;
  return t;
}

constexpr std::array<uint8_t, 256> kTable = makeTable();

std::unexpected<Error> badByte(size_t pos) {
  return Fail("неверные данные base64: байт " + std::to_string(pos));
}

void appendQuantum(std::string& out, uint32_t bits) {
  out.push_back(static_cast<char>(bits >> 16));
  out.push_back(static_cast<char>(bits >> 8));
  out.push_back(static_cast<char>(bits));
}

// The fast path: decodes whole quanta of four alphabet characters from `i` on and returns
// where the first other character (line break, padding, error) or the end stands.
size_t wholeQuanta(const uint8_t* in, size_t n, size_t i, std::string& out) {
  for (; i + 4 <= n; i += 4) {
    uint8_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    if ((a | b | c | d) >= 64) break;
    appendQuantum(out, uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d);
  }
  return i;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.resize((data.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size(), i = 0;
  char* o = out.data();
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (size_t rest = n - i; rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = wholeQuanta(in, n, 0, out);
  // Careful path: line breaks, padding and errors.
  uint32_t quantum[4];
  size_t have = 0;
  size_t firstPos = 0;  // position of the quantum's first character, for padding errors
  while (i < n) {
    uint8_t v = kTable[in[i]];
    if (v == kSkip) {
      i++;
      continue;
    }
    if (v == kBad) return badByte(i);
    if (v == kPad) {
      // "=" may only stand in the third or fourth place of the last quantum.
      if (have < 2) return badByte(i);
      i++;
      if (have == 2) {
        while (i < n && kTable[in[i]] == kSkip) i++;
        if (i >= n) return badByte(n);  // "xx=" without its second "="
        if (kTable[in[i]] != kPad) return badByte(i);
        i++;
      }
      while (i < n && kTable[in[i]] == kSkip) i++;
      if (i < n) return badByte(i);  // nothing may follow the padding
      uint32_t bits = quantum[0] << 18 | quantum[1] << 12 | (have == 3 ? quantum[2] << 6 : 0);
      out.push_back(static_cast<char>(bits >> 16));
      if (have == 3) out.push_back(static_cast<char>(bits >> 8));
      return out;
    }
    if (have == 0) firstPos = i;
    quantum[have++] = v;
    i++;
    if (have == 4) {
      appendQuantum(out, quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3]);
      have = 0;
      i = wholeQuanta(in, n, i, out);  // back to the fast path when the text allows it
    }
  }
  // An unfinished quantum without padding.
  if (have != 0) return badByte(have == 1 ? firstPos : n);
  return out;
}

}  // namespace zelk

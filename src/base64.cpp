/*
 * Turns bytes into base64 text and back, three bytes to four symbols. The decoding table is
 * computed at compile time from the encoding alphabet, so the two directions cannot disagree.
 * Decoding stops at the first bad byte and returns only the error, no partial output.
 */
#include "base64.h"

#include <array>

namespace zelk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks bytes outside the alphabet. "=" is among them, so the decoder must handle it before the
// lookup.
constexpr std::array<int8_t, 256> makeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = makeTable();

Error badByte(size_t pos) {
  return Error("неверный base64: недопустимые данные в байте " + std::to_string(pos));
}

}  // namespace

std::string base64Encode(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 symbols.
  out.resize((data.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One byte left gives two symbols and "==": "M" (0x4D) becomes 19 and 16, so "TQ==". Two bytes
  // left give three symbols and "=".
  if (size_t rest = n - i; rest > 0) {
    uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;     // sextets in the current quantum
  int padding = 0;  // "=" seen in the current quantum
  size_t lastPos = 0;
  for (size_t pos = 0; pos < text.size(); pos++) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '\r' || c == '\n') continue;
    // Line breaks do not move it, so an error for input that ends too early points just after the
    // last real symbol.
    lastPos = pos;
    if (c == '=') {
      // Padding is allowed only as the third or fourth symbol of the last quantum.
      if (have < 2 || have + padding >= 4) return Fail(badByte(pos));
      padding++;
      continue;
    }
    int8_t v = kTable[c];
    // Also refuses a symbol after padding, which keeps "=" at the end of the text.
    if (v < 0 || padding > 0) return Fail(badByte(pos));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>((acc >> 8) & 0xff));
      out.push_back(static_cast<char>(acc & 0xff));
      acc = 0;
      have = 0;
    }
  }
  if (padding > 0) {
    // "TQ=" fails here: 2 symbols and 1 padding make 3.
    if (have + padding != 4) return Fail(badByte(lastPos + 1));
    // Two symbols hold 12 bits, of which the low 4 are filler: "TQ==" gives 1232 >> 4 = 77, "M".
    // Three hold 18 bits, with 2 of filler.
    if (have == 2) {
      out.push_back(static_cast<char>(acc >> 4));
    } else {
      out.push_back(static_cast<char>(acc >> 10));
      out.push_back(static_cast<char>((acc >> 2) & 0xff));
    }
    // Nothing but line breaks may follow the padding.
    return out;
  }
  if (have != 0) return Fail(badByte(lastPos + 1));
  return out;
}

}  // namespace zelk

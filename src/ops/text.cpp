#include "ops/text.h"

#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace zelk {

namespace {

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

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
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    const bool little = p[0] == 0xFF;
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
    d.text = std::move(bytes);
    d.encoding = "utf-8";
    return d;
  }
  d.text.reserve(n * 2);
  for (size_t i = 0; i < n; i++) appendRune(d.text, p[i]);
  d.encoding = "latin-1";
  return d;
}

std::string decodeOut(std::string bytes) {
  if (validUtf8(bytes) || validUtf8(trimRune(bytes))) return bytes;
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  bool inBad = false;
  for (size_t i = 0; i < n;) {
    size_t len;
    const char32_t r = decodeRune(std::string_view(bytes).substr(i), len);
    if (badRune(r, len)) {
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

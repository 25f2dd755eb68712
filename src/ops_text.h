// Text helpers of the file and command operations: white-space trimming, UTF-8 checks, the
// encoding detection of "read" and the clean-up of command output.
//
// Pure functions on byte strings; safe from any thread. Texts are UTF-8 byte strings; the
// results of decodeText and decodeOut may keep an incomplete character at the very end
// (the JSON writer turns such bytes into U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// `s` without Unicode white space at both ends (ASCII spaces, tabs, line breaks, U+0085,
// U+00A0 and the space separators).
std::string_view trimSpace(std::string_view s);

// The length of the UTF-8 character at s[i] with its code point in `cp`, or 0 when the
// bytes there are not a valid character.
size_t runeAt(std::string_view s, size_t i, uint32_t& cp);
// Appends the UTF-8 form of code point `cp`.
void appendRune(std::string& out, uint32_t cp);

// True when `s` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s);

// `s` with an incomplete UTF-8 character at the end removed: up to three times, while the
// last character does not decode, its last byte is dropped.
std::string_view trimRune(std::string_view s);

// What decodeText found.
struct Decoded {
  std::string text;      // UTF-8 (see above); empty for binary data
  std::string encoding;  // "utf-8-bom", "utf-16", "utf-8", "latin-1"; empty for binary data
  bool isText = false;   // false when a zero byte among the first 8000 bytes marks binary data
};

// The text of a file's bytes by their byte-order mark or content.
Decoded decodeText(std::string bytes);

// A command's output as text: unchanged when valid UTF-8 (an incomplete last character
// allowed), otherwise each run of invalid bytes replaced by one "?".
std::string decodeOut(std::string bytes);

}  // namespace zelk

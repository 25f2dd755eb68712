// Text of the file and command operations: the encoding detection of "read" and the
// clean-up of command output.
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

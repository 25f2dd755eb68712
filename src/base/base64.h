// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding).
//
// The decoder is strict about the alphabet and the padding but skips carriage returns and
// line feeds anywhere in the text, so wrapped text decodes like unwrapped text. Its error
// names the position (in the text as given) of the first byte it could not accept.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk {

// The base64 text of `data`, padded with "=".
std::string Base64Encode(std::string_view data);

// The bytes of `text`, or an error naming the first bad byte:
// "неверные данные base64: байт %d".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace zelk

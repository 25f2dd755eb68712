// UTF-8 decoding as the rest of the program counts characters: an invalid byte is one
// character of its own (U+FFFD), as Go-style range loops over text do.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk {

inline constexpr char32_t kBadRune = 0xFFFD;

// Decodes the character at the start of `s` (s not empty). Sets `len` to its length in
// bytes (1 for an invalid byte) and returns it, or kBadRune for an invalid byte.
char32_t decodeRune(std::string_view s, size_t& len);
// Unicode white space (the space separators, tab, line breaks, U+0085, U+00A0, ...).
bool isSpaceRune(char32_t r);

}  // namespace zelk

#include <string>

namespace zelk {

// `s` in double quotes with special characters escaped, the way Go's %q writes text: \" \\,
// \a \b \f \n \r \t \v, \xNN for other control bytes and invalid UTF-8, \uNNNN for
// non-printable characters; printable characters (also non-ASCII) stay as they are.
std::string quoteText(std::string_view s);
// True when `s` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s);
// `s` with every invalid byte replaced by U+FFFD (one per byte).
std::string toValidUtf8(std::string_view s);
// `s` without Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);

}  // namespace zelk

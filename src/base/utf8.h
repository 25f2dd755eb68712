// UTF-8 as the rest of the program counts characters: an invalid byte is one character of
// its own (U+FFFD), as Go-style range loops over text do. This is the one decoder and the
// one character stepper of the program; pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

inline constexpr char32_t kBadRune = 0xFFFD;

// Decodes the character at the start of `s` (s not empty). Sets `len` to its length in
// bytes (1 for an invalid byte) and returns it, or kBadRune for an invalid byte.
char32_t decodeRune(std::string_view s, size_t& len);
// True when decodeRune found an invalid byte (a real U+FFFD in the text is 3 bytes long).
inline bool badRune(char32_t r, size_t len) { return r == kBadRune && len == 1; }
// Where the last character of `s` (s not empty) starts: up to three continuation bytes
// back from the end.
size_t lastRuneStart(std::string_view s);
// Appends the UTF-8 form of code point `cp`.
void appendRune(std::string& out, char32_t cp);

// The number of characters in `s`.
size_t runeCount(std::string_view s);
// At most the first `n` characters of `text`; nothing is appended.
std::string cutRunes(std::string_view text, size_t n);
// `text` when it has at most `n` characters, else its first `n` followed by "...": a shortened
// text that says so. Reads no further into `text` than it keeps.
std::string cutMarked(std::string_view text, size_t n);
// `s` with an incomplete UTF-8 character at the end removed: up to three times, while the
// last character does not decode, its last byte is dropped.
std::string_view trimRune(std::string_view s);

// Unicode white space (the space separators, tab, line breaks, U+0085, U+00A0, ...).
bool isSpaceRune(char32_t r);
// `s` without Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);
// `s` with every line break (CR, LF, VT, FF, U+0085, U+2028, U+2029) replaced by one space,
// so a text from outside can never start a line of its own. Other bytes stay as they are.
std::string oneLine(std::string_view s);
// `s` made safe to print among other text: every control character (C0 with tab, DEL, C1)
// and U+2028, U+2029 become one space, every invalid byte U+FFFD. The result is valid UTF-8
// of as many characters as `s`, holds no line break and no escape a terminal would obey.
std::string inertLine(std::string_view s);

// `s` in double quotes with special characters escaped, the way Go's %q writes text: \" \\,
// \a \b \f \n \r \t \v, \xNN for other control bytes and invalid UTF-8, \uNNNN for
// non-printable characters; printable characters (also non-ASCII) stay as they are.
std::string quoteText(std::string_view s);
// True when `s` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s);
// `s` with every invalid byte replaced by U+FFFD (one per byte).
std::string toValidUtf8(std::string_view s);

}  // namespace zelk

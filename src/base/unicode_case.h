// Letter case of text: the Unicode simple lower-case mapping, character by character, from a
// table generated out of the Unicode data (tools/gen_unicode_case.py), independent of any
// locale. It orders folder listings and matches window titles, so both agree on what
// "the same name in another case" means. Also the ASCII-only lowering of protocol tokens
// (button and key names). Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The simple lower-case mapping of `r` (U+0130 İ gives i, U+0178 Ÿ gives ÿ); `r` itself when
// it has none or is not a code point.
char32_t lowerRune(char32_t r);

// `s` with every character lower-cased by lowerRune. Each invalid UTF-8 byte becomes U+FFFD,
// so the result is always valid UTF-8.
std::string lowerText(std::string_view s);

// `s` with A-Z lowered; every other byte unchanged. For tokens that are ASCII by definition.
std::string lowerAscii(std::string_view s);

// True when `a` and `b` are equal after lowerAscii.
bool equalAsciiFold(std::string_view a, std::string_view b);

}  // namespace zelk

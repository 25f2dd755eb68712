// Lower-case hexadecimal text of bytes, as digests, random tokens and JSON escapes are
// written out. A pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// Two lower-case digits per byte, the high half first: "\x01\xab" gives "01ab".
std::string HexEncode(std::string_view bytes);
// The same digits appended to `out`, for writers that build one text.
void AppendHex(std::string& out, std::string_view bytes);

}  // namespace zelk

// Standard base64 (RFC 4648 alphabet with "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace zelk {

std::string base64Encode(std::string_view data);
// Strict decoding; CR and LF are skipped. The error names the position of the first bad byte.
Result<std::string> base64Decode(std::string_view text);

}  // namespace zelk

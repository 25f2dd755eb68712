// The short description of an agent's request for the journal and the status line. A pure
// function, safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/json.h"

namespace zelk {

// How many characters of a text a summary keeps before "...".
inline constexpr size_t kSummaryChars = 120;

// The first non-empty text of "command", "path", "target", "keys", "title" (over
// kSummaryChars characters cut with "...", line feeds as spaces); "N знаков" for "type";
// "x, y" when "x" is present; else "".
std::string summary(const std::string& op, const Json& args);

}  // namespace zelk

// The short description of an agent's request for the journal and the status line. A pure
// function, safe from any thread.
#pragma once

#include <string>

#include "base/json.h"

namespace zelk {

// The first non-empty text of "command", "path", "target", "keys", "title" (over 120
// characters cut with "...", line feeds as spaces); "N знаков" for "type"; "x, y" when "x"
// is present; else "".
std::string summary(const std::string& op, const Json& args);

}  // namespace zelk

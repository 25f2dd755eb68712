// The dynamically typed value of the program: arguments, results and link messages.
// ordered_json keeps member order as inserted, which the files and replies rely on.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zelk {

using Json = nlohmann::ordered_json;

// Compact JSON text of `v`; every invalid UTF-8 byte inside a text is written as U+FFFD.
std::string DumpJson(const Json& v);

}  // namespace zelk

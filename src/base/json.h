// The dynamically typed value of the program: arguments, results and link messages.
// ordered_json keeps member order as inserted, which the files and replies rely on.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk {

using Json = nlohmann::ordered_json;

// The deepest nesting of lists and objects that ParseJson takes. The value type copies and
// compares nested values recursively, so a deeper value could run the stack out.
inline constexpr int kMaxJsonDepth = 512;

// The one reader of JSON text from outside (the panel, files, child processes). Fails with
// "не JSON", or "не JSON: вложенность глубже 512 уровней" past kMaxJsonDepth. An unpaired
// surrogate escape ("\ud800" without its low half, or a lone low half) reads as U+FFFD.
// One linear pass before the library's parser; the text is copied only to mend escapes.
Result<Json> ParseJson(std::string_view text);

// Compact JSON text of `v`; every invalid UTF-8 byte inside a text is written as U+FFFD.
std::string DumpJson(const Json& v);

}  // namespace zelk

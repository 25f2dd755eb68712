// Error texts as they leave the program: cut to what the link carries, secrets kept out.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk {

// What the link carries of an error's text, in bytes.
inline constexpr size_t kShortErrBytes = 200;
// The error with its text cut to its first kShortErrBytes bytes (even inside a character);
// the identity stays.
Error shortErr(const Error& e);

// `text` with every occurrence of each non-empty secret replaced by "***", for error texts
// that may quote what was sent.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace zelk

// What the program says to the panel and how: the WebSocket address of a panel address,
// error texts cut to what the link carries, and secrets kept out of error texts. Pure
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk {

// The panel address without the "/" at its end (any number of them), as it is stored.
std::string trimServer(std::string_view server);
// The address of a route of the panel's pages: trimServer(server), "/", hash.
std::string panelURL(std::string_view server, std::string_view hash);
// "wss://host/ws/pc" for "https://host/", "ws://..." for "http://...", "wss://" + anything else.
std::string wsURL(const std::string& server);

// What the link carries of an error's text, in bytes.
inline constexpr size_t kShortErrBytes = 200;
// The error with its text cut to its first kShortErrBytes bytes (even inside a character);
// the identity stays.
Error shortErr(const Error& e);

// `text` with every occurrence of each non-empty secret replaced by "***", for error texts
// that may quote what was sent.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace zelk

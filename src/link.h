// The link with the panel: decoded panel messages, the WebSocket URL of a panel address, the
// request summary for the journal, and error shortening. The link's loop, its sessions and
// the request handler are App members (link_session.cpp, link_handle.cpp).
//
// Everything declared here is a pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"
#include "update.h"

namespace zelk {

// One decoded message from the panel; absent members stay empty.
struct request {
  std::string T;
  int64_t ID = 0;
  std::string Op;
  std::optional<Json> Args;  // an object when present
  std::string Who;
  std::optional<bool> On;
  std::string Name;
  std::string PcID;  // "pc"
  std::optional<zelk::Latest> Latest;
  std::string Kind;
  std::string Title;
  std::string Body;
  std::string Hash;
  std::string Tag;
};

// Decodes a panel message. Fails when the text is not JSON, not a JSON object, or a known
// member has the wrong type (null counts as absent). Unknown members are ignored; invalid
// UTF-8 inside texts is read as U+FFFD.
Result<request> decodeRequest(const std::string& text);

// "wss://host/ws/pc" for "https://host/", "ws://..." for "http://...", "wss://" + anything else.
std::string wsURL(const std::string& server);

// The error with its text cut to its first 200 bytes (even inside a character); the identity
// stays.
Error shortErr(const Error& e);

// The short description of a request for the journal and the status line: the first
// non-empty text of "command", "path", "target", "keys", "title" (over 120 characters cut
// with "...", line feeds as spaces); "N знаков" for "type"; "x, y" when "x" is present;
// else "".
std::string summary(const std::string& op, const Json& args);

// `text` with every occurrence of each non-empty secret replaced by "***", for error texts
// that may quote what was sent.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace zelk

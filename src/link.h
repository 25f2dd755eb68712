// The link with the panel: decoded panel messages, the WebSocket URL of a panel address, and
// error shortening. The link's loop and sessions are App members (link.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// Decodes a panel message; fails when it is not a JSON object or a member has the wrong type.
Result<request> decodeRequest(const std::string& text);

// "wss://host/ws/pc" for "https://host/", "ws://..." for "http://...", "wss://" + anything else.
std::string wsURL(const std::string& server);

// The error with its text cut to its first 200 bytes; the identity stays.
Error shortErr(const Error& e);

}  // namespace zelk

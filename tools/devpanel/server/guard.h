// Who may talk to the development panel. Every request must name the panel's own loopback
// address as its Host: a page whose name was rebound to 127.0.0.1 sends its own name. The
// operator's side (the page and /dev/) also wants the operator token, no foreign Origin and
// JSON bodies, so that neither another web page in the person's browser nor another user of
// the machine can drive a linked computer. The MCP endpoint wants the same with a token of
// its own. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reply.h"

namespace devpanel {

struct Guard {
  uint16_t port = 0;
  bool https = false;
  std::string token;     // the operator token
  std::string mcpToken;  // the token of /mcp; empty: the endpoint is off
};

// Whether `path` belongs to the operator's side: the page or the /dev/ API.
bool operatorPath(std::string_view path);

struct Refusal {
  int status = 0;
  std::string text{};       // what to do, in the body
  std::string challenge{};  // a 401's WWW-Authenticate, as a bearer-token resource server says it
  bool page = false;        // answered as a web page (the console's address), not as JSON
};

// The refusal to answer instead of serving `req`, or nullopt when it may be served:
// 403 for a foreign Host, or on the operator's side or at /mcp for a foreign Origin; 401
// without the operator token (as "Authorization: Bearer …", or for the page also as
// "?token=…"), at /mcp without its token (as "Authorization: Bearer …" only); 415 for a POST
// to /dev/ or /mcp whose body is not declared application/json. /mcp while it is off is
// left to the router (404). A 401 challenges "Bearer" with the realm, and adds
// error="invalid_token" with an ASCII error_description when a token was given and is not
// the one; the page's 401 is the page that says how to open it.
std::optional<Refusal> refusal(const Guard& g, const Request& req);

}  // namespace devpanel

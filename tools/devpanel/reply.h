// What the panel's endpoints are handed and give back: the HTTP request, the answer of a
// JSON endpoint, and the writing side of a connection that the endpoints which stream (the
// live channel, MCP) write through.
#pragma once

#include "net/beast_config.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <string>

#include "base/json.h"

namespace devpanel {

using zelk::Json;
using Request = boost::beast::http::request<boost::beast::http::string_body>;

// The answer of one JSON endpoint: the HTTP status and the body.
struct Reply {
  int status = 200;
  Json body;
};

// {"ok": false, "error": text}, the body of every refusal.
inline Json failJson(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }
inline Reply failReply(int status, const std::string& text) {
  return Reply{status, failJson(text)};
}

// Whole HTTP text, written in order; false once the connection has failed.
using HttpWrite = std::function<boost::asio::awaitable<bool>(std::string)>;

}  // namespace devpanel

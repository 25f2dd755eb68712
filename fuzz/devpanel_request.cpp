// An HTTP request to the development panel, read as its server reads one: the parser, the
// guard's refusal, then the body's typed fields as the routes read them.
#include "net/beast_config.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fields.h"
#include "fuzz_input.h"
#include "server/guard.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::string_body> p;
  p.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < size && !p.is_done()) {
    size_t n = p.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec == http::error::need_more) ec = {};
    if (ec || n == 0) break;
    used += n;
  }
  if (!ec && !p.is_done()) p.put_eof(ec);
  if (ec || !p.is_done()) return 0;
  const devpanel::Request req = p.release();
  // One panel with its MCP endpoint on, one with it off.
  for (const devpanel::Guard& g : {devpanel::Guard{8080, false, "secret", "mcp-secret"},
                                   devpanel::Guard{443, true, "secret", ""}}) {
    (void)devpanel::refusal(g, req);
  }
  devpanel::Fields in(req.body());
  for (const char* key : {"pc", "code", "on", "timeout", "args"}) {
    (void)in.Text(key);
    (void)in.Flag(key);
    (void)in.Integer(key, 4409, 1000, 4999);
    (void)in.Number(key, 60, 0, 86400);
    (void)in.Member(key, devpanel::Json::object());
  }
  if (in.Problem() && in.Problem()->empty()) fuzz::broken("problem without words");
  return 0;
}

// The panel's MCP endpoint: the Streamable HTTP transport of the Model Context Protocol at
// /mcp, so that any MCP client drives a linked computer through the panel, under the
// computer's access switch and journal. The guard (server/guard.h) has already checked
// the Host, Origin, bearer token and content type.
//
//   POST    one JSON-RPC message. "initialize" opens a session (Mcp-Session-Id in the answer);
//           every later message names it (400 without, 404 for an unknown one) and may name
//           its protocol version (MCP-Protocol-Version, 400 for one not spoken). Notifications
//           and responses: 202. Requests: ping, tools/list, tools/call, answered as JSON; a
//           call that goes to a computer is answered as an event stream when the client takes
//           one, with keep-alives (progress notifications when it asked for progress) while
//           the computer works.
//   DELETE  ends the session.   GET and the rest: 405 (the server never speaks first).
//
// A call of an operation's tool (mcp/tools.h) becomes one "req" with "who" = the client's
// name from initialize, unless an argument its schema requires is missing: that call ends at
// once with an error result naming it. A call that went out ends with the
// computer's reply; or with an error result when the client cancels it
// (notifications/cancelled), when the reply does not come within the reply timeout, or when
// the computer's connection ends first.
//
// io_context thread only, like the connections.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "operator.h"
#include "reply.h"

namespace devpanel {

namespace asio = boost::asio;

class McpServer : public std::enable_shared_from_this<McpServer> {
 public:
  McpServer(Operator& op, Duration replyTimeout);

  // Answers one request to /mcp through `write`; false when the connection is to end.
  asio::awaitable<bool> Serve(const Request& req, HttpWrite write);

 private:
  struct Session {
    std::string client;   // the "who" of its calls
    std::string version;  // the protocol version agreed at initialize
  };
  // A tools/call waiting for its computer.
  struct Call {
    int64_t request = 0;  // the panel's id of its "req"
    bool cancelled = false;
    std::string reason;
  };
  struct Exchange;  // one POST being answered

  asio::awaitable<bool> post(Exchange& x);
  asio::awaitable<bool> initialize(Exchange& x, const Json& id, const Json& params);
  asio::awaitable<bool> request(Exchange& x, const std::string& method, const Json& id,
                                const Json& params);
  asio::awaitable<bool> toolCall(Exchange& x, const Json& id, const Json& params);
  // The computer's answer to `op`, or the error result that ends the call instead.
  asio::awaitable<std::optional<Json>> waitForComputer(Exchange& x, const Json& id, int64_t request,
                                                       const Json& progressToken);
  void notification(const std::string& session, const std::string& method, const Json& params);

  Operator& op_;
  const Duration replyTimeout_;
  std::map<std::string, Session> sessions_;  // by Mcp-Session-Id
  // By session and the dumped JSON-RPC id, for notifications/cancelled.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Call>> calls_;
};

}  // namespace devpanel

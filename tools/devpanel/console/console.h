// The operator's console: the /dev/ JSON API and the page's live channel, over the Panel's
// scripting calls and the Operator (operator.h). The page itself is page.h. Network thread;
// each call reads its body with Fields and answers 400 with its problem when it has one.
#pragma once

#include <string>
#include <string_view>

#include "devpanel.h"
#include "operator.h"
#include "reply.h"

namespace devpanel {

class Fields;
struct LiveView;

class Console {
 public:
  Console(Panel& panel, Operator& op) : panel_(panel), op_(op) {}

  // Answers one /dev/ call; may wait (for a reply) without blocking the thread.
  boost::asio::awaitable<Reply> Api(const std::string& path, std::string_view body);
  // The live channel, GET /dev/events (live.h), written through `write`; it ends the
  // connection (false).
  boost::asio::awaitable<bool> Live(HttpWrite write);

 private:
  boost::asio::awaitable<Reply> send(Fields& in);
  Reply pcs(Fields& in);
  Reply messages(Fields& in);
  Reply ops(Fields& in);
  Reply confirm(Fields& in);
  Reply access(Fields& in);
  Reply notify(Fields& in);
  Reply revoke(Fields& in);
  Reply close(Fields& in);
  Reply drop(Fields& in);
  Reply latest(Fields& in);
  Reply raw(Fields& in);
  // The live channel's next events; "" when nothing it shows changed.
  std::string liveEvents(LiveView& view);

  Panel& panel_;
  Operator& op_;
};

}  // namespace devpanel

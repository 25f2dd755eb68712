// A panel cut down to what the link benchmarks need: a Beast server on 127.0.0.1 that accepts
// one computer's WebSocket, answers its "hello" with "welcome" and then belongs to the
// benchmark's thread, which writes requests and reads the replies on it directly, as the
// server end of a bare echo does. Against such a panel a figure shows the agent's own cost,
// not that of a general panel's threads, JSON reader and records.
//
// Not thread-safe: after ready(), one thread uses `ws`.
#pragma once

#include "net/beast_config.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zelk::bench {

struct LeanPanel {
  using tcp = boost::asio::ip::tcp;
  boost::asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
  std::unique_ptr<boost::beast::websocket::stream<tcp::socket>> ws;
  std::thread accepting;

  LeanPanel() {
    accepting = std::thread([this] {
      tcp::socket s(ioc);
      acceptor.accept(s);
      s.set_option(tcp::no_delay(true));
      ws = std::make_unique<boost::beast::websocket::stream<tcp::socket>>(std::move(s));
      ws->read_message_max(256ull << 20);
      ws->accept();
      ws->text(true);
      boost::beast::flat_buffer b;
      ws->read(b);  // hello
      ws->write(boost::asio::buffer(std::string(R"({"t":"welcome","name":"bench","pc":"1"})")));
    });
  }
  ~LeanPanel() {
    if (accepting.joinable()) accepting.join();
  }
  // The address to give the agent as its server.
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  }
  // Waits until the agent is linked and welcomed.
  void ready() { accepting.join(); }
  // Reads the next message other than the agent's pings into `b` (emptied first); its text.
  std::string_view readReply(boost::beast::flat_buffer& b) {
    for (;;) {
      b.consume(b.size());
      ws->read(b);
      std::string_view text(static_cast<const char*>(b.data().data()), b.size());
      if (!text.starts_with(R"({"t":"ping")")) return text;
    }
  }
};

}  // namespace zelk::bench

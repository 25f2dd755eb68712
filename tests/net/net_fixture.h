// The transport's tests: the development panel in-process on 127.0.0.1, started by each test
// as it needs it, and a private HOME (without the proxy variables: tests choose their own).
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "base/context.h"
#include "devpanel.h"
#include "net/transport.h"
#include "temp_home.h"

namespace zelk::testing {

class NetTest : public ::testing::Test {
 protected:
  void TearDown() override { panel.reset(); }

  // A POST of `body` as JSON, with the agent's User-Agent.
  static HttpRequest post(const std::string& url, const std::string& body) {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {{"Content-Type", "application/json"}, {"User-Agent", "ZELKPC/0.3.6"}};
    r.body = body;
    return r;
  }

  // Starts the panel with `opt`.
  devpanel::Panel& start(devpanel::Options opt = {}) {
    auto p = devpanel::Panel::Start(opt);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Text());
    panel = std::move(*p);
    return *panel;
  }

  // The panel's WebSocket address for computers.
  std::string wsUrl() const {
    std::string u = panel->Url();
    return (u.starts_with("https") ? "wss" : "ws") + u.substr(u.find(':')) + "/ws/pc";
  }

  // A WebSocket handshake with `token`, as the agent makes it.
  std::expected<std::unique_ptr<WsConn>, WsDialFailure> dial(
      Transport& t, const std::string& token, Duration limit = std::chrono::seconds(5)) {
    return WsDial(t, Context::Background(), wsUrl(),
                  {{"Authorization", "Bearer " + token}, {"User-Agent", "ZELKPC/0.3.6"}}, limit);
  }

  // A link to a panel that never reads nor writes on it: writes pile up in the socket.
  std::expected<std::unique_ptr<WsConn>, WsDialFailure> silentLink(Transport& t) {
    panel->AddToken("tok");
    devpanel::LinkScript s;
    s.silent = true;
    panel->SetLinkScript(s);
    return dial(t, "tok");
  }

  // A link that said hello and read its welcome.
  std::unique_ptr<WsConn> greeted(Transport& t, const std::string& token = "tok") {
    panel->AddToken(token);
    auto c = dial(t, token);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().error.Text());
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->Write(R"({"t":"hello"})", std::chrono::seconds(5)));
    auto w = (*c)->Read();
    EXPECT_TRUE(w.has_value());
    return std::move(*c);
  }

  // Its proxy variables are cleared too: the tests choose their proxies.
  TempHome home_;
  std::unique_ptr<devpanel::Panel> panel;
};

}  // namespace zelk::testing

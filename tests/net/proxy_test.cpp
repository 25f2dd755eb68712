// Proxies: HTTPS and WebSocket through a CONNECT tunnel, plain HTTP in the absolute form,
// NO_PROXY, failures; the choice of proxy and NO_PROXY matching on their own.
#include "net/proxy.h"

#include <gtest/gtest.h>

#include "connect_proxy.h"
#include "net_fixture.h"
#include "scoped_env.h"

namespace zelk::testing {

using namespace std::chrono_literals;

namespace {

TEST_F(NetTest, HttpsAndWssGoThroughTheConnectTunnel) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  p.AddToken("tok");
  ConnectProxy proxy;
  ScopedEnv hp("HTTPS_PROXY", "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.Port()));
  ScopedEnv wrong("HTTP_PROXY", "http://127.0.0.1:1");  // not for tls
  auto t = NewTransport(true);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/diag", "{}"), 5s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  std::string target = "CONNECT 127.0.0.1:" + std::to_string(p.Port());
  EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{target, target}));
  // "user:p@ss" in base64.
  EXPECT_EQ(proxy.Authorizations()[0], "Basic dXNlcjpwQHNz");
}

TEST_F(NetTest, PlainHttpUsesTheAbsoluteFormAndWsTheTunnel) {
  auto& p = start();
  ConnectProxy proxy;
  ScopedEnv hp("http_proxy", "127.0.0.1:" + std::to_string(proxy.Port()));  // no scheme
  ScopedEnv wrong("HTTPS_PROXY", "http://127.0.0.1:1");                     // not for plain
  auto t = NewTransport(false);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/pair/start?x=1", "{}"), 5s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  std::string hostport = "127.0.0.1:" + std::to_string(p.Port());
  EXPECT_EQ(proxy.Targets(),
            (std::vector<std::string>{"POST http://" + hostport + "/api/pcs/pair/start?x=1",
                                      "CONNECT " + hostport}));
  EXPECT_EQ(p.Requests("/api/pcs/pair/start").size(), 1u);
}

TEST_F(NetTest, NoProxyBypassesTheProxy) {
  auto& p = start();
  p.AddToken("tok");
  ConnectProxy proxy;
  ScopedEnv hp("HTTP_PROXY", proxy.Url());
  ScopedEnv np("NO_PROXY", "example.com, 127.0.0.1");
  auto t = NewTransport(false);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/diag", "{}"), 5s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(greeted(*t));
  EXPECT_TRUE(proxy.Targets().empty());
}

TEST_F(NetTest, ProxyFailuresAreReported) {
  auto& p = start(devpanel::Options{.https = true});
  ConnectProxy proxy;
  proxy.SetRefuse(407);
  ScopedEnv hp("HTTPS_PROXY", proxy.Url());
  auto r = HttpDo(*NewTransport(true), Context::Background(), post(p.Url() + "/x", "{}"), 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "прокси ответил 407");
  {
    ScopedEnv bad("HTTPS_PROXY", "socks5://127.0.0.1:1080");
    auto r2 = HttpDo(*NewTransport(true), Context::Background(), post(p.Url() + "/x", "{}"), 5s);
    ASSERT_FALSE(r2.has_value());
    EXPECT_NE(r2.error().Text().find("поддерживается только http://"), std::string::npos);
  }
}

TEST(NoProxy, Matching) {
  struct Case {
    const char* list;
    const char* host;
    uint16_t port;
    bool want;
  } cases[] = {
      {"", "example.com", 443, false},
      {"*", "anything.org", 443, true},
      {"example.com", "example.com", 443, true},
      {"example.com", "api.example.com", 443, true},
      {"example.com", "badexample.com", 443, false},
      {".example.com", "example.com", 443, true},
      {".example.com", "a.b.example.com", 80, true},
      {"*.example.com", "a.example.com", 80, true},
      {"EXAMPLE.com", "Api.Example.COM", 80, true},
      {"other.org, example.com", "example.com", 80, true},
      {"other.org,,  ", "example.com", 80, false},
      {"example.com:8443", "example.com", 8443, true},
      {"example.com:8443", "example.com", 443, false},
      {"10.0.0.0/8", "10.1.2.3", 80, true},
      {"10.0.0.0/8", "11.1.2.3", 80, false},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.1:81", "127.0.0.1", 80, false},
      {"::1", "::1", 80, true},
      {"[::1]:80", "[::1]", 80, true},
      {"fd00::/8", "fd12::1", 80, true},
      {"localhost", "localhost", 80, true},
      {"example.com", "example.com.", 80, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(noProxyMatch(c.list, c.host, c.port), c.want)
        << "list=" << c.list << " host=" << c.host << " port=" << c.port;
}

TEST(ProxyChoice, ByScheme) {
  ProxySettings s{"http://h:3128", "https://bad", ""};
  auto plain = proxyFor(s, false, "x.org", 80);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->host, "h");
  EXPECT_EQ((*plain)->port, 3128);
  EXPECT_EQ((*plain)->authorization, "");
  EXPECT_FALSE(proxyFor(s, true, "x.org", 443).has_value());  // https:// proxies: refused
  s.httpsProxy = "[::1]:8080";
  auto tls = proxyFor(s, true, "x.org", 443);
  ASSERT_TRUE(tls && *tls);
  EXPECT_EQ((*tls)->host, "::1");
  EXPECT_EQ((*tls)->port, 8080);
  s.noProxy = "*";
  auto none = proxyFor(s, true, "x.org", 443);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// A proxy's password never reaches a text, whether the address parses or not.
TEST(ProxyChoice, ErrorsNeverShowThePassword) {
  struct Case {
    std::string proxy, want;
  } cases[] = {
      {"socks5://user:pw@host:1080", "прокси socks5://host:1080: поддерживается только http://"},
      {"https://user:pw@host", "прокси https://host: поддерживается только http://"},
      {"http://us er:pw@host", "неверный адрес прокси http://host"},
      {"user:pw@host:0", "неверный порт прокси http://host:0"},
  };
  for (const auto& c : cases) {
    auto r = proxyFor(ProxySettings{c.proxy, c.proxy, ""}, true, "x.org", 443);
    ASSERT_FALSE(r.has_value()) << c.proxy;
    EXPECT_EQ(r.error().Text(), c.want) << c.proxy;
  }
  EXPECT_EQ(withoutUserinfo("http://h:3128"), "http://h:3128");
  EXPECT_EQ(withoutUserinfo("h@x:1"), "x:1");
  EXPECT_EQ(withoutUserinfo("http://u:p@ss@h"), "http://h");
}

}  // namespace
}  // namespace zelk::testing

// TLS: the panel's certificate verified unless insecure, the host name checked, WebSocket over
// TLS.
#include "net/transport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "connect_proxy.h"
#include "net_fixture.h"
#include "scoped_env.h"

namespace zelk::testing {

using namespace std::chrono_literals;

namespace {

TEST_F(NetTest, HttpsVerifiesUnlessInsecure) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  auto req = post(p.Url() + "/api/pcs/pair/start", "{}");

  auto secure = HttpDo(*NewTransport(false), Context::Background(), req, 5s);
  ASSERT_FALSE(secure.has_value());
  EXPECT_NE(secure.error().Text().find("certificate"), std::string::npos) << secure.error().Text();
  EXPECT_TRUE(p.Requests("/api/pcs/pair/start").empty());

  auto insecure = HttpDo(*NewTransport(true), Context::Background(), req, 5s);
  ASSERT_TRUE(insecure.has_value()) << insecure.error().Text();
  EXPECT_EQ(insecure->status, 200);
}

// With the panel's certificate trusted, the name still has to match: 127.0.0.1 and
// localhost are in it, another name reaching the same server is not.
TEST_F(NetTest, HttpsChecksTheHostName) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  auto ca = home_.path() + "/ca.pem";
  std::ofstream(ca) << p.CertPem();
  ScopedEnv trust("SSL_CERT_FILE", ca);
  ConnectProxy proxy;
  proxy.MapHost("other.test");
  ScopedEnv hp("HTTPS_PROXY", proxy.Url());

  auto t = NewTransport(false);
  std::string port = std::to_string(p.Port());
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto r = HttpDo(*t, Context::Background(),
                    post("https://" + host + ":" + port + "/api/pcs/diag", "{}"), 5s);
    EXPECT_TRUE(r.has_value()) << host << ": " << r.error().Text();
  }
  auto bad = HttpDo(*t, Context::Background(),
                    post("https://other.test:" + port + "/api/pcs/diag", "{}"), 5s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find("certificate"), std::string::npos) << bad.error().Text();
}

// The package arrives in pieces through the sink, never whole; the hook sees the status
// first. Content-Length and chunked bodies alike.

TEST_F(NetTest, WssOverTls) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  p.AddToken("tok");
  auto secure = dial(*NewTransport(false), "tok");
  ASSERT_FALSE(secure.has_value());
  EXPECT_EQ(secure.error().httpStatus, 0);
  auto t = NewTransport(true);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  ASSERT_TRUE(p.CloseLink("tok", 4401, "token revoked"));
  EXPECT_FALSE(c->Read().has_value());
  EXPECT_EQ(c->CloseCode(), 4401);
}

}  // namespace
}  // namespace zelk::testing

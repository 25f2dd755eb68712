// The panel's JSON requests: what a failed one says.
#include "pair/post.h"

#include <gtest/gtest.h>

#include "temp_home.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

// A transport error may quote what was sent; a text under the body's "secret" never shows in
// it. Nothing listens on the port, and the refusal names the address, which is the secret
// here; a body without a secret text leaves the error as it is.
TEST(PostJsonTest, ATransportErrorKeepsTheSecretOut) {
  testing::TempHome home;
  std::unique_ptr<Transport> t = NewTransport(false);
  const std::string address = "127.0.0.1:9";
  struct {
    Json body;
    bool hidden;
  } cases[] = {
      {{{"code", "1"}, {"secret", address}}, true},
      {{{"name", address}}, false},
      {{{"secret", 9}}, false},
  };
  for (const auto& c : cases) {
    auto r = PostJson(*t, Context::Background(), "http://" + address + "/api/pcs/pair/claim",
                      c.body, 5s);
    ASSERT_FALSE(r) << c.body.dump();
    const std::string text = r.error().Text();
    EXPECT_EQ(text.find(address) == std::string::npos, c.hidden) << text;
    EXPECT_EQ(text.find("***") != std::string::npos, c.hidden) << text;
  }
}

}  // namespace
}  // namespace zelk

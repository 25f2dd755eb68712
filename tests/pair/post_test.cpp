// The panel's JSON requests: what a failed one says, and how much of an answer is taken.
#include "pair/post.h"

#include <gtest/gtest.h>

#include "big_answer.h"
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

// An answer is taken up to 1 MiB, whether its length is announced or not; past that the
// request fails in our words, not with the answer's own text, and the rest is not read.
TEST(PostJsonTest, AnAnswerOverOneMiBFails) {
  testing::TempHome home;
  std::unique_ptr<Transport> t = NewTransport(false);
  struct {
    uint64_t bytes;
    bool fits;
  } sizes[] = {{kMaxCollectedBody, true}, {kMaxCollectedBody + 1, false}, {3u << 20, false}};
  for (bool chunked : {false, true}) {
    for (const auto& c : sizes) {
      SCOPED_TRACE(std::to_string(c.bytes) + (chunked ? " chunked" : " with its length"));
      testing::BigAnswer panel(c.bytes, chunked);
      ASSERT_NE(panel.Url(), "");
      auto r = PostJson(*t, Context::Background(), panel.Url() + "/api/pcs/pair/start",
                        Json::object(), 10s);
      if (c.fits) {
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ((*r)["error"].get<std::string>().size(), c.bytes - 23);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "ответ больше 1048576 байт");
      }
    }
  }
}

}  // namespace
}  // namespace zelk

// The link address of a panel address, the shortening of error texts and redaction.
#include <gtest/gtest.h>

#include "protocol/errors.h"
#include "protocol/panel.h"

namespace zelk {
namespace {

TEST(WsURL, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://panel.example.com/", "wss://panel.example.com/ws/pc"},
      {"https://panel.example.com///", "wss://panel.example.com/ws/pc"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/pc"},
      {"panel.example.com", "wss://panel.example.com/ws/pc"},
      {"HTTPS://Panel", "wss://HTTPS://Panel/ws/pc"},  // prefixes compared exactly
      {"https://host/base/", "wss://host/base/ws/pc"},
  };
  for (const auto& c : cases) EXPECT_EQ(wsURL(c.in), c.want) << c.in;
}

TEST(ShortErr, CutsAtByte200AndKeepsIdentity) {
  Error plain("короткая");
  EXPECT_EQ(shortErr(plain).Text(), "короткая");
  // Counting from 0, the cut at 200 keeps the first byte of "ж", 0xD0, and drops the second, so
  // the result is not valid UTF-8.
  std::string text = std::string(199, 'a') + "ж" + "хвост";  // "ж" spans bytes 199-200
  Error cut = shortErr(Error(text));
  ASSERT_EQ(cut.Text().size(), 200u);
  EXPECT_EQ(cut.Text(), text.substr(0, 200));
  EXPECT_EQ(static_cast<unsigned char>(cut.Text().back()), 0xD0);  // half a character
  Error exact(std::string(200, 'x'));
  EXPECT_EQ(shortErr(exact).Text(), exact.Text());

  // Shortening changes the text only: a caller can still test for errUnlinked afterwards.
  Error wrapped = errUnlinked.Wrap(std::string(300, 'p'));
  Error shortened = shortErr(wrapped);
  EXPECT_EQ(shortened.Text().size(), 200u);
  EXPECT_TRUE(shortened.Is(errUnlinked));
}

TEST(Redact, ReplacesSecrets) {
  EXPECT_EQ(redact("dial wss://h: Bearer tok failed tok", {"tok"}),
            "dial wss://h: Bearer *** failed ***");
  // An empty secret is skipped, since it would match at every position.
  EXPECT_EQ(redact("nothing", {"", "zz"}), "nothing");
}

}  // namespace
}  // namespace zelk

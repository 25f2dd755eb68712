// The shortening of error texts and redaction.
#include <gtest/gtest.h>

#include "protocol/error_text.h"
#include "protocol/errors.h"

namespace zelk {
namespace {

TEST(ShortErr, CutsAtByte200AndKeepsIdentity) {
  Error plain("короткая");
  EXPECT_EQ(shortErr(plain).Text(), "короткая");
  std::string text = std::string(199, 'a') + "ж" + "хвост";  // "ж" spans bytes 199-200
  Error cut = shortErr(Error(text));
  ASSERT_EQ(cut.Text().size(), 200u);
  EXPECT_EQ(cut.Text(), text.substr(0, 200));
  EXPECT_EQ(static_cast<unsigned char>(cut.Text().back()), 0xD0);  // half a character
  Error exact(std::string(200, 'x'));
  EXPECT_EQ(shortErr(exact).Text(), exact.Text());

  Error wrapped = errUnlinked.Wrap(std::string(300, 'p'));
  Error shortened = shortErr(wrapped);
  EXPECT_EQ(shortened.Text().size(), 200u);
  EXPECT_TRUE(shortened.Is(errUnlinked));
}

TEST(Redact, ReplacesSecrets) {
  EXPECT_EQ(redact("dial wss://h: Bearer tok failed tok", {"tok"}),
            "dial wss://h: Bearer *** failed ***");
  EXPECT_EQ(redact("nothing", {"", "zz"}), "nothing");
}

}  // namespace
}  // namespace zelk

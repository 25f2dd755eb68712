// The one base64 codec: standard alphabet with padding; line breaks skipped on reading.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

namespace zelk {
namespace {

TEST(Base64, RoundTripVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  // Each pair is checked both ways, so a mistake in only one direction can't hide behind a round
  // trip that agrees with itself.
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), coded);
    auto back = Base64Decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, plain) << coded;
  }
  // The fixed seed makes every run use the same bytes. 100003 is 3 * 33334 + 1, so the coded text
  // ends in a one-byte group with "==".
  std::mt19937 rng(1);
  std::string bytes(100003, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  EXPECT_EQ(*Base64Decode(Base64Encode(bytes)), bytes);
}

TEST(Base64, LineBreaksAreSkipped) {
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7);
  const std::string flat = Base64Encode(bytes);
  std::string wrapped;
  // 76 is a multiple of 4, so these breaks fall between groups, and one follows the last line too.
  // The text after the loop puts breaks inside a group and between the two "=".
  for (size_t i = 0; i < flat.size(); i += 76) wrapped += flat.substr(i, 76) + "\r\n";
  EXPECT_EQ(*Base64Decode(wrapped), bytes);
  EXPECT_EQ(*Base64Decode("Zm\n9v\r\nYg=\n="), "foob");
}

TEST(Base64, ErrorsNameTheFirstBadByte) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v!", "4"},     {"Zm9v YmFy", "4"},
      {"Zm=v", "3"},      {"Zg=", "3"},
      {"Zm9", "3"},       {"Z", "0"},
      {"=", "0"},         {"Zm==Zm9v", "4"},
      {"Zm\n9v\n-", "6"}, {"Zm9v\xD0\x96", "4"},
      {"Zg===", "4"},     {"Zm9vYg==\n", nullptr},
  };
  // Positions are byte offsets from 0 that count skipped line breaks: in "Zm\n9v\n-" the dash is
  // at 6. A null `pos` marks text that must decode.
  for (const auto& [text, pos] : cases) {
    auto r = Base64Decode(text);
    if (pos == nullptr) {
      EXPECT_TRUE(r) << text;
      continue;
    }
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Text(), std::string("неверные данные base64: байт ") + pos) << text;
  }
}

}  // namespace
}  // namespace zelk

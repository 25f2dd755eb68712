// Lower-case hex of bytes.
#include "base/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelk {
namespace {

TEST(Hex, Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {std::string("\0", 1), "00"},
      {"\x01\xab", "01ab"},
      {"\x0f\xf0", "0ff0"},
      {"\x7f\x80\xff", "7f80ff"},
      {"abc", "616263"},
  };
  for (const auto& [bytes, hex] : vectors) EXPECT_EQ(HexEncode(bytes), hex) << hex;
}

// Every byte value gives its own two digits, whatever the sign of char.
TEST(Hex, EveryByte) {
  std::string all;
  for (int b = 0; b < 256; b++) all += static_cast<char>(b);
  const std::string hex = HexEncode(all);
  ASSERT_EQ(hex.size(), 512u);
  for (int b = 0; b < 256; b++) {
    EXPECT_EQ(std::stoi(hex.substr(b * 2, 2), nullptr, 16), b);
  }
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace zelk

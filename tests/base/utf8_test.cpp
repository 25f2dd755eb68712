#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(OneLine, EveryLineBreakBecomesOneSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\nb", "a  b"},
      {"a\nb\rc\vd\fe", "a b c d e"},
      {"a\u0085b\u2028c\u2029d", "a b c d"},
      {"\nсостояние: forged", " состояние: forged"},
      // Tabs, other spaces and invalid bytes are not line breaks and stay as they are.
      {"a\tb\u00a0c", "a\tb\u00a0c"},
      {"a\xc2", "a\xc2"},
      {"\xe2\x80", "\xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(oneLine(c.in), c.want) << quoteText(c.in);
}

}  // namespace
}  // namespace zelk

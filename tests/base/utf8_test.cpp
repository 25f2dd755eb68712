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

// The edges of each class of control character, and what is next to them and stays.
TEST(InertLine, ControlsBecomeSpacesAndInvalidBytesReplacementCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {std::string("\0\x01\x1f\x20\x7e\x7f", 6), "   \x20\x7e "},
      {"\t\r\n\v\f\x1b[0m", "      [0m"},
      {"\u0080\u009f\u00a0", "  \u00a0"},
      {"\u0085\u2028\u2029\u2027\u202a", "   \u2027\u202a"},
      {"\x9b\xc2\xe2\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Проба \uFFFD ok", "Проба \uFFFD ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(inertLine(c.in), c.want) << quoteText(c.in);
}

TEST(CutMarked, MarksOnlyATextThatWasCut) {
  EXPECT_EQ(cutMarked("абв", 3), "абв");
  EXPECT_EQ(cutMarked("абвг", 3), "абв...");
  EXPECT_EQ(cutMarked("", 0), "");
  EXPECT_EQ(cutMarked("a\xff\xffz", 2), "a\xff...");
}

}  // namespace
}  // namespace zelk

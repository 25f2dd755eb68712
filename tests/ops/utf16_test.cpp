// UTF-16 files in both byte orders: surrogate pairs, unpaired halves and an odd last byte,
// through the decoder and through "read" of a real file.
#include <gtest/gtest.h>

#include "ops/readwrite.h"
#include "ops/text.h"
#include "ops_fixture.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::writeText;

// `units` (16-bit) after the mark of the byte order, then `tail`.
std::string utf16(bool little, std::vector<uint16_t> units, std::string tail = "") {
  std::string s = little ? "\xFF\xFE" : "\xFE\xFF";
  for (uint16_t u : units) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    s += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return s + tail;
}

struct Utf16Case {
  const char* label;
  std::vector<uint16_t> units;
  std::string tail;
  std::string text;
};

const Utf16Case kCases[] = {
    {"ascii", {'h', 'i'}, "", "hi"},
    {"cyrillic", {0x041F, 0x0440, 0x0438}, "", "При"},
    {"pair", {0xD83D, 0xDE00}, "", "\xF0\x9F\x98\x80"},  // U+1F600
    {"pairs in text",
     {'a', 0xD83D, 0xDE00, 'b', 0xD800, 0xDC00, 0xDBFF, 0xDFFF},
     "",
     "a\xF0\x9F\x98\x80"
     "b\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},  // U+10000 and U+10FFFF
    {"high then not low", {0xD83D, 'x'}, "", "\xEF\xBF\xBDx"},
    {"high at the end", {'x', 0xD83D}, "", "x\xEF\xBF\xBD"},
    {"low alone", {0xDE00, 'x'}, "", "\xEF\xBF\xBDx"},
    {"low then high", {0xDE00, 0xD83D}, "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, "", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    {"odd last byte", {'h', 'i'}, "!", "hi"},
    {"odd byte after a high half", {0xD83D}, "\xDE", "\xEF\xBF\xBD"},
    {"mark and odd byte", {}, "x", ""},
    {"zero units", {0, 'a'}, "", std::string("\0a", 2)},
};

TEST(Utf16, BothByteOrders) {
  for (bool little : {false, true}) {
    for (const auto& c : kCases) {
      Decoded d = decodeText(utf16(little, c.units, c.tail));
      const std::string label = std::string(c.label) + (little ? " (LE)" : " (BE)");
      EXPECT_TRUE(d.isText) << label;
      EXPECT_EQ(d.encoding, "utf-16") << label;
      EXPECT_EQ(d.text, c.text) << label;
    }
  }
}

using Utf16Files = testing::TempHomeTest;

TEST_F(Utf16Files, ReadBigEndian) {
  writeText(H("be.txt"), utf16(false, {0x041F, 0xD83D, 0xDE00, '!'}, std::string(1, '\0')));
  auto r = read("~/be.txt", 0);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["encoding"], "utf-16");
  EXPECT_EQ((*r)["text"], "П\xF0\x9F\x98\x80!");
  EXPECT_EQ((*r)["size"], 11);
  EXPECT_EQ((*r)["truncated"], false);

  // A limit that cuts a pair in two leaves the half as U+FFFD.
  r = read("~/be.txt", 6);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["text"], "П\xEF\xBF\xBD");
  EXPECT_EQ((*r)["truncated"], true);
}

}  // namespace
}  // namespace zelk

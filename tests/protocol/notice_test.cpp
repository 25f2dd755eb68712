// Notices from "notify" messages: length limits, trimming, the hash and tag filters.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "protocol/message.h"
#include "protocol/notice.h"

namespace zelk {
namespace {

TEST(CutRunes, Table) {
  // The limit n counts characters, not bytes: "жжж" cut to 2 keeps four bytes. An invalid byte
  // counts as one character and is kept unchanged.
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"", 3, ""},    {"abc", 3, "abc"},      {"abcd", 3, "abc"}, {"жжж", 2, "жж"},
      {"жжж", 0, ""}, {"a\xffz", 2, "a\xff"}, {"😀😀", 1, "😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutRunes(c.in, c.n), c.want) << c.in;
}

TEST(SafeHash, Table) {
  // A hash is returned whole or replaced by an empty text, never shortened. The limit of 200
  // applies after "#/", so the longest accepted one has 202 bytes.
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {"#/computers/42", true},
      {"#/", true},
      {"#/a_b.c~d%20-e", true},
      {"#/computers?pair=1", false},
      {"#/a=b", false},
      {"/computers", false},
      {"#computers", false},
      {"#/" + std::string(200, 'a'), true},
      {"#/" + std::string(201, 'a'), false},
      {"#/ж", false},
      {"#/a\n", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safeHash(c.in), c.ok ? c.in : "") << c.in;
}

TEST(NoticeOf, LimitsAndFilters) {
  std::string title121;
  for (int i = 0; i < 121; i++) title121 += "я";
  request r;
  r.Kind = "chat";
  // Trimming comes before the cut: counted first, the three leading spaces would leave 117 letters
  // instead of 120.
  r.Title = "  \u00a0" + title121 + "\n";
  r.Body = "\t" + std::string(401, 'b') + " ";
  r.Hash = "#/chats/7";
  r.Tag = "abc-DEF_123.456!789xyz";  // 20 allowed characters
  Notice n = noticeOf(r);
  EXPECT_EQ(n.Kind, "chat");
  EXPECT_EQ(n.Title, title121.substr(0, 120 * 2));
  EXPECT_EQ(n.Body, std::string(400, 'b'));
  EXPECT_EQ(n.Hash, "#/chats/7");
  // Disallowed characters go first, leaving 20; then the last 16 are kept, which drops "abc-" from
  // the front.
  EXPECT_EQ(n.Tag, "DEF_123456789xyz");

  r.Hash = "#/chats?id=7";
  // With no allowed character left the tag is empty.
  r.Tag = "!!! ***";
  r.Title = " кратко ";
  n = noticeOf(r);
  EXPECT_EQ(n.Hash, "");
  EXPECT_EQ(n.Tag, "");
  EXPECT_EQ(n.Title, "кратко");
}

}  // namespace
}  // namespace zelk

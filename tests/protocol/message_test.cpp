// Decoding the panel's messages: members, types, null, large integers, invalid UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/message.h"

namespace zelk {
namespace {

TEST(DecodeRequest, Fields) {
  // The id is 2^53 + 1, which a double cannot hold: a detour through floating point would give
  // 9007199254740992. The unknown member "extra" is passed over without an error.
  auto r = decodeRequest(
      R"({"t":"req","id":9007199254740993,"op":"ls","args":{"path":"~"},"who":"Бот",)"
      R"("on":true,"name":"N","pc":"P","latest":{"version":"1.2.3","sha256":"ab","size":5},)"
      R"("kind":"k","title":"T","body":"B","hash":"#/h","tag":"g","extra":[1,2]})");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->T, "req");
  EXPECT_EQ(r->ID, 9007199254740993LL);
  EXPECT_EQ(r->Op, "ls");
  ASSERT_TRUE(r->Args);
  EXPECT_EQ((*r->Args)["path"], "~");
  EXPECT_EQ(r->Who, "Бот");
  EXPECT_EQ(r->On, std::optional<bool>(true));
  EXPECT_EQ(r->Name, "N");
  EXPECT_EQ(r->PcID, "P");
  ASSERT_TRUE(r->Latest);
  EXPECT_EQ(*r->Latest, (Latest{"1.2.3", "ab", 5}));
  EXPECT_EQ(r->Kind, "k");
  EXPECT_EQ(r->Title, "T");
  EXPECT_EQ(r->Body, "B");
  EXPECT_EQ(r->Hash, "#/h");
  EXPECT_EQ(r->Tag, "g");

  // A null member reads as an absent one: the optionals stay empty and the id stays 0, with no
  // type error.
  auto empty = decodeRequest(R"({"t":"access","args":null,"on":null,"latest":null,"id":null})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Args);
  EXPECT_FALSE(empty->On);
  EXPECT_FALSE(empty->Latest);
  EXPECT_EQ(empty->ID, 0);

  // An invalid byte does not fail the message: 0xFF becomes U+FFFD, the bytes EF BF BD. The
  // literals are split before "b" because a hex escape would otherwise take it as one more digit.
  auto bad = decodeRequest(
      "{\"t\":\"notify\",\"title\":\"a\xff"
      "b\"}");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Title,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(DecodeRequest, Failures) {
  // Only an object is accepted at the top, so a bare null fails too. An id must be written as an
  // integer: 1e3 is refused although its value is whole, and 18446744073709551615 because it
  // exceeds INT64_MAX.
  const char* cases[] = {
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      "42",
      "null",
      R"({"t":5})",
      R"({"t":"req","id":"7"})",
      R"({"t":"req","id":7.5})",
      R"({"t":"req","id":1e3})",
      R"({"t":"req","id":18446744073709551615})",
      R"({"t":"req","args":[1]})",
      R"({"t":"req","args":"x"})",
      R"({"t":"access","on":"true"})",
      R"({"t":"welcome","latest":"1.0"})",
      R"({"t":"welcome","latest":{"size":"big"}})",
      R"({"t":"notify","tag":["a"]})",
      R"({"t":"req")",
  };
  for (const char* c : cases) {
    auto r = decodeRequest(c);
    EXPECT_FALSE(r) << c;
    // EXPECT_FALSE lets the loop go on, so the error is read only when there is one.
    if (!r) {
      EXPECT_FALSE(r.error().Text().empty()) << c;
    }
  }
}

// With several wrong members one is reported: in the first case both "t" and "id" are wrong and
// "t" is named. The id 9223372036854775808 is INT64_MAX + 1, so it gets the same text as a value
// of another type.
TEST(DecodeRequest, ErrorNamesTheMemberAndWhatItShouldBe) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"t":5,"id":"x"})", R"(непонятное поле "t": ожидается текст)"},
      {R"({"t":"req","id":9223372036854775808})", R"(непонятное поле "id": ожидается целое число)"},
      {R"({"t":"access","on":1})", R"(непонятное поле "on": ожидается true или false)"},
      {R"({"t":"req","args":[1]})", R"(непонятное поле "args": ожидается объект)"},
      {R"({"t":"welcome","latest":["1.2"]})", R"(непонятное поле "latest": ожидается объект)"},
  };
  for (const auto& c : cases) {
    auto r = decodeRequest(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // The negative end reaches one further than the positive: the magnitude refused above is valid
  // with a minus sign.
  auto lowest = decodeRequest(R"({"t":"req","id":-9223372036854775808})");
  ASSERT_TRUE(lowest);
  EXPECT_EQ(lowest->ID, INT64_MIN);
}

// A message may hold kMaxMessageValues values; a chunk's data, however long, is one of them.
TEST(DecodeRequest, ValuesUpToTheCap) {
  // {"t":"x","a":[0,...]}: the object, two names, "x" and the list make five.
  auto withValues = [](size_t n) {
    std::string m = R"({"t":"x","a":[0)";
    for (size_t i = 6; i < n; i++) m += ",0";
    return m + "]}";
  };
  EXPECT_TRUE(decodeRequest(withValues(kMaxMessageValues)));
  auto over = decodeRequest(withValues(kMaxMessageValues + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(),
            "сообщение не JSON: больше " + std::to_string(kMaxMessageValues) + " значений");
  const std::string data((6u << 20), 'A');
  auto chunk = decodeRequest(R"({"t":"req","id":3,"op":"write_chunk","who":"Бот","args":{)"
                             R"("path":"~/f","offset":0,"last":true,"data":")" +
                             data + "\"}}");
  ASSERT_TRUE(chunk) << chunk.error().Text();
  EXPECT_EQ((*chunk->Args)["data"].get_ref<const std::string&>().size(), data.size());
}

// The descriptor under "latest" follows the message's rules, its errors named within it.
TEST(DecodeRequest, Latest) {
  // Members that are missing or null keep their defaults, an empty text or 0. A size of -5 passes,
  // since decoding checks the type and not whether the value makes sense.
  struct Case {
    const char* latest;
    Latest want;
  } good[] = {
      {R"({"version":"1.2","sha256":"AB","size":42})", {"1.2", "AB", 42}},
      {R"({"version":"1.2"})", {"1.2", "", 0}},
      {R"({"size":-5})", {"", "", -5}},
      {R"({"version":null,"sha256":null,"size":null})", {}},
      {R"({})", {}},
  };
  for (const auto& c : good) {
    auto r = decodeRequest(std::string(R"({"t":"latest","latest":)") + c.latest + "}");
    ASSERT_TRUE(r) << c.latest << ": " << r.error().Text();
    // An empty optional never equals a value, so this also proves that "latest":{} yields a
    // descriptor, unlike "latest":null, which yields none.
    EXPECT_EQ(r->Latest, c.want) << c.latest;
  }
  struct Bad {
    const char* latest;
    const char* want;
  } bad[] = {
      {R"({"version":1.2})", R"(latest: непонятное поле "version": ожидается текст)"},
      {R"({"sha256":["AB"]})", R"(latest: непонятное поле "sha256": ожидается текст)"},
      {R"({"size":"42"})", R"(latest: непонятное поле "size": ожидается целое число)"},
      {R"({"size":1.5})", R"(latest: непонятное поле "size": ожидается целое число)"},
      {R"({"size":18446744073709551615})",
       R"(latest: непонятное поле "size": ожидается целое число)"},
  };
  for (const auto& c : bad) {
    auto r = decodeRequest(std::string(R"({"t":"latest","latest":)") + c.latest + "}");
    ASSERT_FALSE(r) << c.latest;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// What the panel (and the packer) writes is what the link reads, members in their order.
TEST(LatestJson, ReadsBack) {
  EXPECT_EQ(DumpJson(LatestJson({"0.3.6", "ab12", 1234567})),
            R"({"version":"0.3.6","sha256":"ab12","size":1234567})");
  for (const Latest& l : {Latest{"0.3.6", "ab12", 1234567}, Latest{}, Latest{"1.2", "", -1}}) {
    Json m = {{"t", "latest"}, {"latest", LatestJson(l)}};
    auto r = decodeRequest(DumpJson(m));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Latest, l);
  }
}

}  // namespace
}  // namespace zelk

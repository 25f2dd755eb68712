// Decoding the panel's pairing replies: members, null, wrong types, large integers; the
// lifetime of a code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/pairing.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

TEST(DecodeStart, Members) {
  auto r = decodeStart(Json::parse(
      R"({"ok":true,"code":"ABCD-EFGH","secret":"s","ttl":600,"error":"","extra":[1]})"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->OK);
  EXPECT_EQ(r->Code, "ABCD-EFGH");
  EXPECT_EQ(r->Secret, "s");
  EXPECT_EQ(r->TTL, 600);
  EXPECT_EQ(r->Error, "");

  // A bare null counts as a reply without members, where decodeRequest refuses it. Null and
  // missing members alike leave false, an empty text or 0.
  for (const char* text : {"null", R"({"ok":null,"code":null,"ttl":null})", "{}"}) {
    auto empty = decodeStart(Json::parse(text));
    ASSERT_TRUE(empty) << text;
    EXPECT_FALSE(empty->OK);
    EXPECT_EQ(empty->Code, "");
    EXPECT_EQ(empty->TTL, 0);
  }
  // Both ends of the int64 range must come through exactly, which a conversion through double
  // could not do for the highest value.
  auto lowest = decodeStart(Json::parse(R"({"ttl":-9223372036854775808})"));
  ASSERT_TRUE(lowest);
  EXPECT_EQ(lowest->TTL, INT64_MIN);
  auto highest = decodeStart(Json::parse(R"({"ttl":9223372036854775807})"));
  ASSERT_TRUE(highest);
  EXPECT_EQ(highest->TTL, INT64_MAX);
}

TEST(DecodeClaim, Members) {
  // Here "ok" and "expired" are both true: decoding takes each member as it stands and does not
  // check that they agree.
  auto r = decodeClaim(Json::parse(
      R"({"ok":true,"wait":false,"expired":true,"id":"pc-1","token":"t","name":"Мой Mac","error":"e"})"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->OK);
  EXPECT_FALSE(r->Wait);
  EXPECT_TRUE(r->Expired);
  EXPECT_EQ(r->ID, "pc-1");
  EXPECT_EQ(r->Token, "t");
  EXPECT_EQ(r->Name, "Мой Mac");
  EXPECT_EQ(r->Error, "e");
  auto empty = decodeClaim(Json::parse(R"({"wait":null,"token":null})"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Wait);
  EXPECT_EQ(empty->Token, "");
}

TEST(DecodeReplies, Failures) {
  struct Case {
    const char* text;
    // Members are checked in a fixed order and the first wrong one ends the decoding: with "ok"
    // and "code" both wrong, only "ok" is named. A ttl of 9223372036854775808 is one past
    // INT64_MAX and is refused rather than wrapped to a negative number.
    const char* want;
  } start[] = {
      {"[1]", "ответ панели не объект JSON"},
      {R"("ok")", "ответ панели не объект JSON"},
      {"7", "ответ панели не объект JSON"},
      {R"({"ok":"yes"})", R"(ответ панели: поле "ok" не true или false)"},
      {R"({"code":42})", R"(ответ панели: поле "code" не текст)"},
      {R"({"ttl":"600"})", R"(ответ панели: поле "ttl" не целое число)"},
      {R"({"ttl":1.5})", R"(ответ панели: поле "ttl" не целое число)"},
      {R"({"ttl":9223372036854775808})", R"(ответ панели: поле "ttl" не целое число)"},
      {R"({"ttl":18446744073709551615})", R"(ответ панели: поле "ttl" не целое число)"},
      {R"({"ok":1,"code":2})", R"(ответ панели: поле "ok" не true или false)"},  // the first
  };
  // Json::parse runs before the decoder, so each row must be well-formed JSON; what is tested is
  // the shape and the types, not the syntax.
  for (const auto& c : start) {
    auto r = decodeStart(Json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Nothing is converted: 0 is not taken for false, nor the number 7 for a text. An empty array is
  // still not an object.
  Case claim[] = {
      {"[]", "ответ панели не объект JSON"},
      {R"({"wait":"true"})", R"(ответ панели: поле "wait" не true или false)"},
      {R"({"expired":0})", R"(ответ панели: поле "expired" не true или false)"},
      {R"({"id":7})", R"(ответ панели: поле "id" не текст)"},
      {R"({"token":{"v":"t"}})", R"(ответ панели: поле "token" не текст)"},
      {R"({"error":false})", R"(ответ панели: поле "error" не текст)"},
  };
  for (const auto& c : claim) {
    auto r = decodeClaim(Json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// A code lives the reply's "ttl" in seconds, at most a year; the fallback without one.
TEST(CodeLifetimeTest, TheDefaultWhenNoneAndAtMostAYear) {
  constexpr int64_t kYear = 365LL * 24 * 3600;
  const Duration fallback = 600s;
  auto lifetime = [&](int64_t ttl) {
    pairStartReply start;
    start.TTL = ttl;
    return codeLifetime(start, fallback);
  };
  struct Case {
    int64_t ttl;
    Duration want;
  } cases[] = {
      {0, fallback},
      {-1, fallback},
      {INT64_MIN, fallback},
      {30, 30s},
      {kYear, std::chrono::seconds(kYear)},
      {kYear + 1, std::chrono::seconds(kYear)},
      {10'000'000'000, std::chrono::seconds(kYear)},  // past what the clock can count
      {INT64_MAX, std::chrono::seconds(kYear)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lifetime(c.ttl), c.want) << c.ttl;
  }
  // The deadline of the largest lifetime still lies ahead.
  const auto now = Clock::now();
  EXPECT_GT(now + lifetime(INT64_MAX), now);
}

}  // namespace
}  // namespace zelk

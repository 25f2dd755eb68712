// The JSON writer and the typed member reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_members.h"

namespace zelk {
namespace {

TEST(DumpJson, OneReplacementPerInvalidByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ok", "\"ok\""},
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut-off character at the end
      {"\xE2\x82"
       "A",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD"
       "A\""},                                                       // cut off in the middle
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"€", "\"€\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpJson(Json(c.in)), c.want) << c.in;
  Json nested = {{"k\xff", Json::array({"x\xfe", 1})}};
  EXPECT_EQ(DumpJson(nested), "{\"k\xEF\xBF\xBD\":[\"x\xEF\xBF\xBD\",1]}");
}

// Valid values come out exactly as the library writes them.
TEST(DumpJson, MatchesTheLibraryOnValidText) {
  std::string controls;
  for (int c = 0; c < 0x20; c++) controls += static_cast<char>(c);
  std::vector<Json> values = {
      nullptr,
      true,
      false,
      0,
      -7,
      9007199254740993LL,
      18446744073709551615ULL,
      1.5,
      1.0,
      1e21,
      -0.0,
      3.14159,
      "",
      "plain ascii text that runs long enough for the fast path",
      "quote\" back\\slash /slash " + controls + "\x7f",
      "привет, мир — ёж 😀 \u2028",
      std::string(1000, 'A') + "\"" + std::string(13, 'b') + "ж",
      Json::array({1, "a", Json::object(), Json::array()}),
      Json{{"t", "res"}, {"id", 7}, {"ok", true}, {"result", {{"k\n", {1, 2.5, nullptr}}}}},
  };
  for (const Json& v : values) EXPECT_EQ(DumpJson(v), v.dump()) << v.dump();
}

// Reads member "k" of {"k": <value>} (of {} when `value` is empty) into a field that holds
// `start`, and tells what became of it.
template <typename T>
struct Outcome {
  T field;
  bool missed;
  bool operator==(const Outcome&) const = default;
};
template <typename T>
Outcome<T> readOne(const std::string& value, T start) {
  Json obj = value.empty() ? Json::object() : Json::parse("{\"k\":" + value + "}");
  MemberReader r(obj);
  r.Read("k", start);
  return {start, r.miss().has_value()};
}

// The value texts every kind is tried with; each kind takes only its own.
const char* const kOtherValues[] = {R"("7")", "true", "7", "7.5", "[7]", "{}"};

TEST(MemberReader, TextAndFlagsTakeOnlyTheirOwnType) {
  EXPECT_EQ(readOne<std::string>(R"("новый")", "old"), (Outcome<std::string>{"новый", false}));
  EXPECT_EQ(readOne<bool>("true", false), (Outcome<bool>{true, false}));
  EXPECT_EQ(readOne<std::optional<bool>>("false", std::nullopt),
            (Outcome<std::optional<bool>>{false, false}));
  for (const char* other : kOtherValues) {
    if (other != kOtherValues[0]) {
      EXPECT_EQ(readOne<std::string>(other, "old"), (Outcome<std::string>{"old", true})) << other;
    }
    if (other != kOtherValues[1]) {
      EXPECT_EQ(readOne<bool>(other, true), (Outcome<bool>{true, true})) << other;
      EXPECT_EQ(readOne<std::optional<bool>>(other, std::nullopt),
                (Outcome<std::optional<bool>>{std::nullopt, true}))
          << other;
    }
  }
}

TEST(MemberReader, AbsentAndNullLeaveTheField) {
  for (const std::string value : {"", "null"}) {
    EXPECT_EQ(readOne<std::string>(value, "old"), (Outcome<std::string>{"old", false}));
    EXPECT_EQ(readOne<bool>(value, true), (Outcome<bool>{true, false}));
    EXPECT_EQ(readOne<std::optional<bool>>(value, std::nullopt),
              (Outcome<std::optional<bool>>{std::nullopt, false}));
    EXPECT_EQ(readOne<int64_t>(value, 42), (Outcome<int64_t>{42, false}));
    EXPECT_EQ(readOne<int32_t>(value, 42), (Outcome<int32_t>{42, false}));
  }
}

// One rule for every integer field: a JSON integer within the field's range, else a miss.
TEST(MemberReader, IntegersOutsideTheFieldsRangeAreMisses) {
  struct Case {
    const char* value;
    std::optional<int64_t> as64, as32;  // nullopt: a miss, the field keeps 42
  } cases[] = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"-7", -7, -7},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", -2147483648LL, -2147483648LL},
      {"2147483648", 2147483648LL, std::nullopt},
      {"-2147483649", -2147483649LL, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},    // 2^63
      {"18446744073709551615", std::nullopt, std::nullopt},   // 2^64 - 1
      {"-9223372036854775809", std::nullopt, std::nullopt},   // read as a fraction
      {"100000000000000000000", std::nullopt, std::nullopt},  // the same
      {"7.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readOne<int64_t>(c.value, 42), (Outcome<int64_t>{c.as64.value_or(42), !c.as64}))
        << c.value;
    EXPECT_EQ(readOne<int32_t>(c.value, 42),
              (Outcome<int32_t>{static_cast<int32_t>(c.as32.value_or(42)), !c.as32}))
        << c.value;
  }
  for (const char* other : kOtherValues) {
    if (other == kOtherValues[2]) continue;
    EXPECT_EQ(readOne<int64_t>(other, 42), (Outcome<int64_t>{42, true})) << other;
    EXPECT_EQ(readOne<int32_t>(other, 42), (Outcome<int32_t>{42, true})) << other;
  }
}

TEST(MemberReader, KeepsTheFirstMissAndReadsOn) {
  Json obj = Json::parse(R"({"a":1,"b":"x","c":"no","d":true,"e":[]})");
  MemberReader r(obj);
  std::string a = "old", b;
  int64_t c = 42;
  bool d = false;
  r.Read("a", a);
  r.Read("b", b);
  r.Read("c", c);
  r.Read("d", d);
  EXPECT_EQ(r.Object("e"), nullptr);
  EXPECT_EQ(a, "old");
  EXPECT_EQ(b, "x");
  EXPECT_EQ(c, 42);
  EXPECT_TRUE(d);
  ASSERT_TRUE(r.miss());
  EXPECT_EQ(r.miss()->within, "");
  EXPECT_EQ(r.miss()->key, "a");
  EXPECT_EQ(r.miss()->want, "текст");

  MemberReader none(obj);
  EXPECT_EQ(none.Object("nothing"), nullptr);
  none.Read("b", b);
  EXPECT_FALSE(none.miss());

  Json notObject = Json::array({1});
  MemberReader empty(notObject);
  empty.Read("a", a);
  EXPECT_EQ(a, "old");
  EXPECT_FALSE(empty.miss());
}

TEST(MemberReader, MissesInsideAnObjectCountAsTheOuterReadersNamedWithin) {
  Json obj = Json::parse(R"({"n":null,"bad":5,"place":{"X":1.5,"deep":{"Y":"y"}},"z":"q"})");
  MemberReader r(obj);
  EXPECT_EQ(r.Object("n"), nullptr);
  EXPECT_FALSE(r.miss());
  const Json* place = r.Object("place");
  ASSERT_NE(place, nullptr);
  {
    MemberReader pr(r, "place", *place);
    const Json* deep = pr.Object("deep");
    ASSERT_NE(deep, nullptr);
    MemberReader dr(pr, "deep", *deep);
    int32_t y = 0;
    dr.Read("Y", y);
  }
  ASSERT_TRUE(r.miss());
  EXPECT_EQ(r.miss()->within, "place: deep: ");
  EXPECT_EQ(r.miss()->key, "Y");
  EXPECT_EQ(r.miss()->want, "целое число");

  // The first miss stays the first, whichever reader meets the next one.
  MemberReader first(obj);
  EXPECT_EQ(first.Object("bad"), nullptr);
  MemberReader pr(first, "place", *first.Object("place"));
  int32_t x = 3;
  pr.Read("X", x);
  EXPECT_EQ(x, 3);
  ASSERT_TRUE(pr.miss());
  EXPECT_EQ(pr.miss()->within, "");
  EXPECT_EQ(pr.miss()->key, "bad");
  EXPECT_EQ(pr.miss()->want, "объект");
}

}  // namespace
}  // namespace zelk

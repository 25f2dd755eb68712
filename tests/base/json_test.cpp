// The JSON reader and writer and the typed member reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_members.h"

namespace zelk {
namespace {

// The literals are split after some hex escapes because C++ would otherwise read a following
// letter such as "b" or "A" as one more hex digit.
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
  // Member names are repaired by the same rule as values, at any depth.
  Json nested = {{"k\xff", Json::array({"x\xfe", 1})}};
  EXPECT_EQ(DumpJson(nested), "{\"k\xEF\xBF\xBD\":[\"x\xEF\xBF\xBD\",1]}");
}

// Valid values come out exactly as the library writes them.
TEST(DumpJson, MatchesTheLibraryOnValidText) {
  std::string controls;
  for (int c = 0; c < 0x20; c++) controls += static_cast<char>(c);
  // The numbers sit at the edges of the number types: 9007199254740993 is 2^53 + 1, which a double
  // can't hold, and 18446744073709551615 is the largest unsigned 64-bit value. -0.0 and 1.0 must
  // keep their sign and fraction when written.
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
  // One byte that needs a closer look at every place of the fast paths' blocks.
  for (std::string odd : {"\"", "\\", "\n", "\x01", "\x7f", "ж", "😀"}) {
    // The odd character moves through 40 plain ones, from the very start (at = 0) to the very end
    // (at = 40), so it meets every offset within a block and also the tail after the last whole
    // block.
    for (size_t at = 0; at <= 40; at++) {
      values.push_back(std::string(at, 'x') + odd + std::string(40 - at, 'y'));
    }
  }
  for (const Json& v : values) EXPECT_EQ(DumpJson(v), v.dump()) << v.dump();
}

// `n` lists one inside the other around `inner`.
std::string nested(size_t n, const std::string& inner = "") {
  // For example, nested(3, "7") is "[[[7]]]". The inner text adds to the depth only if it has
  // brackets of its own.
  return std::string(n, '[') + inner + std::string(n, ']');
}

const char kTooDeep[] = "не JSON: вложенность глубже 512 уровней";

// The pieces join to DumpJson's text; only long texts that need no escaping are pointed to.
TEST(JsonPieces, JoinToTheDumpAndPointIntoTheValue) {
  // Exactly the smallest size that is pointed to instead of copied, so the test also holds the
  // limit itself.
  const std::string big(kJsonPieceMin, 'A');
  const std::string joined = big + "\"" + big;  // needs an escape
  const std::string broken = big + "\xff";      // an invalid byte
  Json reply = {{"t", "res"},
                {"id", 7},
                {"ok", true},
                {"result", {{"data", big}, {"eof", false}, {"total", 1 << 20}}}};
  const Json cases[] = {
      Json::object(),
      Json{{"a", 1}, {"b", "text"}},
      reply,
      Json{{"x", joined}, {"y", broken}},
      Json::array({big, 1.5, big, nullptr}),
      Json{{big, big}},
      Json(big),
  };
  for (const Json& v : cases) {
    JsonPieces p(v);
    std::string all;
    for (std::string_view piece : p.pieces()) all += piece;
    // Pieces are only a different way to hand out the same bytes; size() must be their total
    // without the caller joining them.
    EXPECT_EQ(all, DumpJson(v));
    EXPECT_EQ(p.size(), all.size());
  }
  JsonPieces p(reply);
  const std::string& data = reply["result"]["data"].get_ref<const std::string&>();
  // One piece for the text before `data`, one for the long text itself and one for the rest,
  // starting with its closing quote.
  ASSERT_EQ(p.pieces().size(), 3u);
  // The same address, not just equal bytes: the long text isn't copied. The pieces therefore stay
  // valid only while `reply` lives unchanged.
  EXPECT_EQ(p.pieces()[1].data(), data.data());
  // Both texts are long enough but have to be changed on writing, one for its quote and one for
  // its invalid byte, so they are written into the single surrounding piece.
  EXPECT_EQ(JsonPieces(Json{{"x", joined}, {"y", broken}}).pieces().size(), 1u);
}

TEST(ParseJson, NestingUpToTheLimitOnly) {
  static_assert(kMaxJsonDepth == 512);
  std::string objects512;
  // 511 objects and the "[]" inside them make 512 levels: objects and lists count towards the same
  // limit.
  for (int i = 0; i < 511; i++) objects512 += "{\"k\":";
  objects512 += "[]" + std::string(511, '}');
  // The "message" case reaches 513 as the outer object, the `args` object and 511 lists. The 200
  // 000-level cases must come back as ordinary errors rather than exhaust the stack.
  struct Case {
    std::string label, text;
    bool ok;
  } cases[] = {
      {"512 lists", nested(512), true},
      {"512 objects and lists", objects512, true},
      {"brackets in texts do not count", nested(512, R"("[[[{{{\"[[[")"), true},
      {"513 lists", nested(513), false},
      {"513 as a message",
       R"({"t":"req","id":1,"op":"ls","args":{"x":)" + nested(511) + R"(,"y":1}})", false},
      {"200 000 lists", nested(200000), false},
      {"200 000 open, never closed", std::string(200000, '['), false},
      {"200 000 objects",
       [] {
         std::string t;
         for (int i = 0; i < 200000; i++) t += "{\"a\":";
         return t + "1" + std::string(200000, '}');
       }(),
       false},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.label;
    if (!c.ok && !v) {
      // Text that is too deep gets its own message even when its brackets are never closed, so the
      // depth error wins over the syntax error there.
      EXPECT_EQ(v.error().Text(), kTooDeep) << c.label;
    }
  }
  auto deepest = ParseJson(nested(512, "7"));
  ASSERT_TRUE(deepest);
  const Json* at = &*deepest;
  // Each step goes down through one list, so 512 steps end at the 7 and show that the deepest
  // allowed value is built in full.
  for (int i = 0; i < 512; i++) at = &(*at)[0];
  EXPECT_EQ(*at, 7);
}

// Every text, number, literal, list and object counts one, members' names too; what is inside
// a string counts nothing, whatever brackets, commas or escaped quotes it holds.
TEST(ParseJson, ValuesUpToTheCapOnly) {
  struct Case {
    const char* label;
    std::string text;
    size_t values;  // how many the text holds
  } cases[] = {
      {"a list of four", "[1,2,3,4]", 5},
      {"a list of five", "[1,2,3,4,5]", 6},
      {"names count", R"({"a":1,"b":2})", 5},
      {"names count, one more member", R"({"a":1,"b":2,"c":3})", 7},
      {"nested lists", nested(5), 5},
      {"nested one deeper", nested(6), 6},
      {"empty objects", "[{},{},{},{}]", 5},
      {"brackets and commas in texts", R"(["[{,1 2 3}]","]]","{{","a,b"])", 5},
      {"escaped quotes in a text", R"(["a\"[1,2,3,4,5]\"b"])", 2},
      {"escaped backslashes before the quote", R"(["\\",1,"\\\\",2])", 5},
      {"escapes in names", R"({"\"[":1,"\u0022{":2})", 5},
      {"numbers and literals", "[-1.5e+3,true,false,null]", 5},
      {"one number more", "[-1.5e+3,true,false,null,0]", 6},
      {"blanks between", "[ 1 ,\n2\t, 3 ,\r\n4 ]", 5},
      {"a scalar alone", "12345", 1},
  };
  for (const auto& c : cases) {
    auto atCap = ParseJson(c.text, c.values);
    EXPECT_TRUE(atCap) << c.label << ": " << (atCap ? "" : atCap.error().Text());
    auto pastCap = ParseJson(c.text, c.values - 1);
    ASSERT_FALSE(pastCap) << c.label;
    EXPECT_EQ(pastCap.error().Text(),
              "не JSON: больше " + std::to_string(c.values - 1) + " значений")
        << c.label;
  }
  // Without a cap, as for files and children's output: a long list is read.
  std::string many = "[0";
  for (int i = 1; i < 100000; i++) many += ",0";
  many += "]";
  auto all = ParseJson(many);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 100000u);
  // The count stops the pass: 64 MiB of "{}," fail at once with the cap's error, not another.
  std::string flood = "[";
  while (flood.size() < (64u << 20)) flood += "{},";
  auto refused = ParseJson(flood, 4096);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "не JSON: больше 4096 значений");
}

TEST(ParseJson, WhatIsNotJson) {
  for (const char* text : {"", "not json", R"({"a":)", "[1,]", R"("\u12")", "\"\\ud800", "{}x"}) {
    auto v = ParseJson(text);
    ASSERT_FALSE(v) << text;
    // The short message, without the part about depth: callers can tell broken syntax from nesting
    // that goes too far.
    EXPECT_EQ(v.error().Text(), "не JSON") << text;
  }
}

// An unpaired half is replaced without losing what follows it, and a high half followed by a true
// pair costs only itself. The number of backslashes decides what is an escape: after two, "ud800"
// is plain text; after three, the third one starts an escape.
TEST(ParseJson, UnpairedSurrogateEscapesReadAsReplacement) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {R"("\ud800")", bad},
      {R"("a\ud800")", "a" + bad},       // lone high at the end of the text
      {R"("\ud800\u0041")", bad + "A"},  // high before an escape that is no low
      {R"("\ud800\n")", bad + "\n"},
      {R"("\uDBFFz")", bad + "z"},
      {R"("\udc00")", bad},                       // lone low
      {R"("\ude00\ud83d")", bad + bad},           // the halves in the wrong order
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a pair stays the character
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800\ud83d\ude00")", bad + "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain letters
      {R"("\\\ud800")", "\\" + bad},
      {R"("\u00e9\u20ac")", "é€"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().Text();
    EXPECT_EQ(*v, c.want) << c.text;
  }
  // Member names go through the same replacement as values. The last pair is the highest one there
  // is: 0x10000 + (0x3FF << 10) + 0x3FF = U+10FFFF, which stays a character.
  auto obj = ParseJson(R"({"\udfff":["\ud800",1],"k":"\udbff\udfff"})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj, (Json{{bad, Json::array({bad, 1})}, {"k", "\xF4\x8F\xBF\xBF"}}));
}

// Long texts, which the reader takes past the library's lexer, read exactly as the library
// reads them, wherever they stand; those it cannot take as they are (escapes, other
// characters, control bytes) go through the library, and what is not JSON stays refused.
TEST(ParseJson, LongTextsReadAsTheLibraryReadsThem) {
  const std::string a(10000, 'a'), b(5000, 'b'), e = std::string(5000, 'e') + "\\n";
  const std::string u = std::string(5000, 'u') + "\xC3\xA9", ctl = std::string(5000, 'c') + "\x01";
  const std::string tagLike = std::string(1, '\0') + "zelk-0000000000000000:0";
  const std::string cases[] = {
      "\"" + a + "\"",
      "{\"t\":\"res\",\"id\":7,\"result\":{\"data\":\"" + a + "\",\"n\":1}}",
      "[\"" + a + "\" , \"" + b + "\",\"" + a + "\"]",
      "{\"" + a + "\" : \"" + b + "\"}",            // a long member's name stays the library's
      "{\"x\":\"" + a + "\",\"x\":\"" + b + "\"}",  // a name twice: the later value
      "{\"e\":\"" + e + "\",\"u\":\"" + u + "\"}",
      "{\"tag\":\"\\u0000zelk-0000000000000000:0\",\"d\":\"" + a + "\"}",
  };
  for (const auto& text : cases) {
    auto v = ParseJson(text);
    ASSERT_TRUE(v) << text.substr(0, 40) << ": " << v.error().Text();
    EXPECT_EQ(*v, Json::parse(text)) << text.substr(0, 40);
  }
  EXPECT_EQ((*ParseJson(cases[6]))["tag"], tagLike);
  const std::string refused[] = {
      "{\"c\":\"" + ctl + "\"}",      // a control byte
      "{\"d\":\"" + a + "\"",         // no end
      "{\"d\":\"" + a + "\" \"x\"}",  // a value without its name
      "[\"" + a + "\\\"]",            // its quote escaped: no end
  };
  for (const auto& text : refused) EXPECT_FALSE(ParseJson(text)) << text.substr(0, 40);
}

// Reads member "k" of {"k": <value>} (of {} when `value` is empty) into a field that holds
// `start`, and tells what became of it.
template <typename T>
struct Outcome {
  T field;
  // Whether the reader recorded a miss. With `field` it tells apart "absent, kept" and "wrong
  // type, kept", which leave the same value behind.
  bool missed;
  bool operator==(const Outcome&) const = default;
};
// `start` is passed by value and serves as the field itself, so what comes back is either the
// value read or the untouched start.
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
  // In the expected pair the first false is the value read and the second means no miss.
  EXPECT_EQ(readOne<std::optional<bool>>("false", std::nullopt),
            (Outcome<std::optional<bool>>{false, false}));
  for (const char* other : kOtherValues) {
    // This compares pointers, not texts. It works because `other` is copied from an element of
    // this same array; a literal with equal text might not match.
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
  // An explicit null counts as an absent member, not as a value of the wrong type: the field keeps
  // its start and there is no miss.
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
  // An empty expectation turns into both halves of the outcome: the field stays at 42 and the miss
  // is set. So 2147483648 is read into 64 bits but is a miss for 32, never a wrapped negative
  // number. 7.0 and 1e3 are whole in value but written as fractions, and so are misses too.
  for (const auto& c : cases) {
    EXPECT_EQ(readOne<int64_t>(c.value, 42), (Outcome<int64_t>{c.as64.value_or(42), !c.as64}))
        << c.value;
    EXPECT_EQ(readOne<int32_t>(c.value, 42),
              (Outcome<int32_t>{static_cast<int32_t>(c.as32.value_or(42)), !c.as32}))
        << c.value;
  }
  for (const char* other : kOtherValues) {
    // Element 2 is the plain 7, the only one an integer field takes; "7.5" stays in the loop and
    // must not be rounded.
    if (other == kOtherValues[2]) continue;
    EXPECT_EQ(readOne<int64_t>(other, 42), (Outcome<int64_t>{42, true})) << other;
    EXPECT_EQ(readOne<int32_t>(other, 42), (Outcome<int32_t>{42, true})) << other;
  }
}

TEST(MemberReader, KeepsTheFirstMissAndReadsOn) {
  // Three members have the wrong type for the reads below: `a` is a number, `c` a text and `e` a
  // list. `b` and `d` fit and must still be read after the miss on `a`.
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
  // Only the first of the three misses is kept, with the member's name and the kind of value
  // wanted. `within` is empty because the member belongs to the outermost object.
  ASSERT_TRUE(r.miss());
  EXPECT_EQ(r.miss()->within, "");
  EXPECT_EQ(r.miss()->key, "a");
  EXPECT_EQ(r.miss()->want, "текст");

  MemberReader none(obj);
  // An absent object gives nullptr without a miss, while one of the wrong type gives nullptr with
  // a miss. A null pointer alone doesn't tell the caller which it was.
  EXPECT_EQ(none.Object("nothing"), nullptr);
  none.Read("b", b);
  EXPECT_FALSE(none.miss());

  // A reader over something that isn't an object behaves as if every member were absent; checking
  // the outer type is left to the caller.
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
    // Each inner reader is tied to the one outside it, so the miss on `Y` goes up through `pr` to
    // `r`, and the path is put together from the outermost name inwards.
    MemberReader pr(r, "place", *place);
    const Json* deep = pr.Object("deep");
    ASSERT_NE(deep, nullptr);
    MemberReader dr(pr, "deep", *deep);
    int32_t y = 0;
    dr.Read("Y", y);
  }
  // Asked after the block, when both inner readers are gone: the outer reader must hold the miss
  // itself.
  ASSERT_TRUE(r.miss());
  EXPECT_EQ(r.miss()->within, "place: deep: ");
  EXPECT_EQ(r.miss()->key, "Y");
  EXPECT_EQ(r.miss()->want, "целое число");

  // The first miss stays the first, whichever reader meets the next one.
  MemberReader first(obj);
  // The 5 isn't an object, so the outer reader has its miss before the inner one is made.
  EXPECT_EQ(first.Object("bad"), nullptr);
  MemberReader pr(first, "place", *first.Object("place"));
  int32_t x = 3;
  pr.Read("X", x);
  EXPECT_EQ(x, 3);
  // The fraction in `X` is a miss as well, yet the inner reader answers with the outer one's
  // earlier miss. That is why `within` is empty here and not "place: ".
  ASSERT_TRUE(pr.miss());
  EXPECT_EQ(pr.miss()->within, "");
  EXPECT_EQ(pr.miss()->key, "bad");
  EXPECT_EQ(pr.miss()->want, "объект");
}

}  // namespace
}  // namespace zelk

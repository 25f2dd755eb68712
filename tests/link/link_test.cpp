// The link's pure functions (addresses, summaries, notices, shortening, decoding, the JSON
// writer) and the request handler driven directly with a recording send function.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/utf8.h"
#include "base/version.h"
#include "link_support.h"
#include "protocol/errors.h"
#include "protocol/message.h"
#include "protocol/notice.h"
#include "protocol/panel.h"
#include "protocol/summary.h"

namespace zelk {
namespace {

using linktest::TempHome;

TEST(WsURL, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://panel.example.com/", "wss://panel.example.com/ws/pc"},
      {"https://panel.example.com///", "wss://panel.example.com/ws/pc"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/pc"},
      {"panel.example.com", "wss://panel.example.com/ws/pc"},
      {"HTTPS://Panel", "wss://HTTPS://Panel/ws/pc"},  // prefixes compared exactly
      {"https://host/base/", "wss://host/base/ws/pc"},
  };
  for (const auto& c : cases) EXPECT_EQ(wsURL(c.in), c.want) << c.in;
}

TEST(Summary, Table) {
  std::string cmd130(130, 'a');
  std::string cyr121;
  for (int i = 0; i < 121; i++) cyr121 += "ж";
  std::string cyr120;
  for (int i = 0; i < 120; i++) cyr120 += "ж";
  struct Case {
    std::string op;
    Json args;
    std::string want;
  } cases[] = {
      {"run", {{"command", cmd130}}, std::string(120, 'a') + "..."},
      {"run", {{"command", std::string(120, 'b')}}, std::string(120, 'b')},
      {"run", {{"command", "ls\n-la\n"}}, "ls -la "},
      {"read", {{"path", cyr121}}, cyr120 + "..."},
      {"ls", {{"path", "~/Documents"}, {"command", ""}}, "~/Documents"},
      {"open", {{"target", "https://x"}, {"path", 7}}, "https://x"},
      {"key", {{"keys", Json::array({"cmd", "v"})}, {"title", "Окно"}}, "Окно"},
      {"key", {{"keys", "cmd+v"}}, "cmd+v"},
      {"type", {{"text", "привет"}}, "6 знаков"},
      {"type", {{"text", ""}}, "0 знаков"},
      {"type", {{"text", 5}}, ""},
      {"write", {{"text", "abc"}}, ""},
      {"click", {{"x", 640}, {"y", 480}}, "640, 480"},
      {"click", {{"x", 640.0}, {"y", 480.5}}, "640, 480.5"},
      {"click", {{"x", 10}}, "10, <nil>"},
      {"click", {{"x", nullptr}, {"y", "a"}}, "<nil>, a"},
      {"move", {{"x", 1000000}, {"y", 123456}}, "1e+06, 123456"},
      {"move", {{"x", 0.00001}, {"y", -0.5}}, "1e-05, -0.5"},
      {"move", {{"x", 1234567}, {"y", true}}, "1.234567e+06, true"},
      {"move",
       {{"x", Json::array({1, "a"})}, {"y", Json{{"b", 2}, {"a", 1}}}},
       "[1 a], map[a:1 b:2]"},
      {"scroll", Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.op, c.args), c.want) << c.args.dump();
}

TEST(CutRunes, Table) {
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
  r.Title = "  \u00a0" + title121 + "\n";
  r.Body = "\t" + std::string(401, 'b') + " ";
  r.Hash = "#/chats/7";
  r.Tag = "abc-DEF_123.456!789xyz";  // 20 allowed characters
  Notice n = noticeOf(r);
  EXPECT_EQ(n.Kind, "chat");
  EXPECT_EQ(n.Title, title121.substr(0, 120 * 2));
  EXPECT_EQ(n.Body, std::string(400, 'b'));
  EXPECT_EQ(n.Hash, "#/chats/7");
  EXPECT_EQ(n.Tag, "DEF_123456789xyz");

  r.Hash = "#/chats?id=7";
  r.Tag = "!!! ***";
  r.Title = " кратко ";
  n = noticeOf(r);
  EXPECT_EQ(n.Hash, "");
  EXPECT_EQ(n.Tag, "");
  EXPECT_EQ(n.Title, "кратко");
}

TEST(ShortErr, CutsAtByte200AndKeepsIdentity) {
  Error plain("короткая");
  EXPECT_EQ(shortErr(plain).Text(), "короткая");
  std::string text = std::string(199, 'a') + "ж" + "хвост";  // "ж" spans bytes 199-200
  Error cut = shortErr(Error(text));
  ASSERT_EQ(cut.Text().size(), 200u);
  EXPECT_EQ(cut.Text(), text.substr(0, 200));
  EXPECT_EQ(static_cast<unsigned char>(cut.Text().back()), 0xD0);  // half a character
  Error exact(std::string(200, 'x'));
  EXPECT_EQ(shortErr(exact).Text(), exact.Text());

  Error wrapped = errUnlinked.Wrap(std::string(300, 'p'));
  Error shortened = shortErr(wrapped);
  EXPECT_EQ(shortened.Text().size(), 200u);
  EXPECT_TRUE(shortened.Is(errUnlinked));
}

TEST(DecodeRequest, Fields) {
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

  auto empty = decodeRequest(R"({"t":"access","args":null,"on":null,"latest":null,"id":null})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Args);
  EXPECT_FALSE(empty->On);
  EXPECT_FALSE(empty->Latest);
  EXPECT_EQ(empty->ID, 0);

  auto bad = decodeRequest(
      "{\"t\":\"notify\",\"title\":\"a\xff"
      "b\"}");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Title,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(DecodeRequest, Failures) {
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
    if (!r) {
      EXPECT_FALSE(r.error().Text().empty()) << c;
    }
  }
}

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

TEST(Redact, ReplacesSecrets) {
  EXPECT_EQ(redact("dial wss://h: Bearer tok failed tok", {"tok"}),
            "dial wss://h: Bearer *** failed ***");
  EXPECT_EQ(redact("nothing", {"", "zz"}), "nothing");
}

// The handler, driven through the link's entry: what it sends, what it counts and what it
// journals, and what the App shows of it.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { app = linktest::makeApp("http://127.0.0.1:9"); }

  // Handles one request and returns the reply it sent.
  Json run(const request& r) {
    std::vector<Json> sent;
    app->link().Handle(Context::Background(), r, [&](const Json& m) -> Result<void> {
      sent.push_back(m);
      return {};
    });
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? Json() : sent[0];
  }

  static request req(int64_t id, std::string op, std::optional<Json> args = std::nullopt,
                     std::string who = "") {
    request r;
    r.T = "req";
    r.ID = id;
    r.Op = std::move(op);
    r.Args = std::move(args);
    r.Who = std::move(who);
    return r;
  }

  TempHome home;
  std::unique_ptr<App> app;
};

TEST_F(HandleTest, GateRefusesAllButInfo) {
  Json refused = run(req(3, "ls", Json{{"path", "~"}}, "Бот"));
  EXPECT_EQ(DumpJson(refused),
            "{\"t\":\"res\",\"id\":3,\"ok\":false,\"error\":\"Доступ агентам выключен на этом ПК. "
            "Его включает человек галочкой «Доступ агентам» в меню значка ZELK у часов или "
            "владелец ПК на странице устройства в панели.\"}");
  Json info = run(req(4, "info"));
  EXPECT_EQ(info["t"], "res");
  EXPECT_EQ(info["id"], 4);
  EXPECT_EQ(info["ok"], true);
  EXPECT_TRUE(info["result"].contains("name"));
  EXPECT_FALSE(info.contains("error"));
  EXPECT_TRUE(linktest::journalEntries().empty());
  EXPECT_EQ(app->Status().LastAct, "");
  EXPECT_FALSE(app->Status().Busy);
}

TEST_F(HandleTest, PassedRequestsAreNotedExceptQuietOnes) {
  app->config().SetAccess(true);
  Json bad = run(req(5, "nosuch", std::nullopt, ""));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"], "неизвестная операция nosuch");
  EXPECT_FALSE(bad.contains("result"));
  run(req(6, "read_chunk", Json{{"path", "/x"}}, "Бот"));
  run(req(7, "write_chunk", Json{{"path", "/y"}}, "Бот"));
  run(req(8, "info", std::nullopt, "Бот"));
  run(req(9, "nosuch", Json{{"command", "echo a\nb"}}, "Бот"));
  EXPECT_EQ(linktest::journalEntries(),
            (std::vector<std::string>{"агент  nosuch", "Бот  nosuch: echo a b"}));
  StatusView s = app->Status();
  EXPECT_EQ(s.LastAct, "nosuch echo a b");
  EXPECT_TRUE(s.Busy);
  EXPECT_EQ(app->link().InFlight(), 0);
}

TEST_F(HandleTest, CountsInFlightAndJournalsAFailedReply) {
  app->config().SetAccess(true);
  std::atomic<int32_t> seen{-1};
  std::atomic<bool> working{false};
  app->link().Handle(Context::Background(), req(1, "info"), [&](const Json&) -> Result<void> {
    seen = app->link().InFlight();
    working = app->Working();
    return Fail("соединение закрыто");
  });
  EXPECT_EQ(seen.load(), 1);
  EXPECT_TRUE(working.load());
  EXPECT_EQ(app->link().InFlight(), 0);
  EXPECT_FALSE(app->Working());
  EXPECT_EQ(linktest::journalEntries(),
            (std::vector<std::string>{"ПК  ответ не отправлен: соединение закрыто"}));

  // A refusal that cannot be sent is dropped silently and never counted.
  app->config().SetAccess(false);
  app->link().Handle(Context::Background(), req(2, "ls"), [&](const Json&) -> Result<void> {
    seen = app->link().InFlight();
    return Fail("закрыто");
  });
  EXPECT_EQ(seen.load(), 0);
  EXPECT_EQ(linktest::journalEntries().size(), 1u);
}

TEST_F(HandleTest, HelloCarriesInfoAndOwnMembers) {
  app->config().SetAccess(true);
  Json h = app->link().Hello();
  EXPECT_EQ(h["t"], "hello");
  EXPECT_EQ(h["version"], version);
  EXPECT_EQ(h["access"], true);
  EXPECT_EQ(h["remote_access"], true);
  for (const char* k : {"name", "os", "machine", "winuser", "screens"})
    EXPECT_TRUE(h.contains(k)) << k;
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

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

}  // namespace
}  // namespace zelk

// The link's request handler in the App, driven through the link's entry with a recording send
// function: what it sends, counts and journals, and what the App shows of it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/version.h"
#include "journal_lines.h"
#include "link_support.h"
#include "protocol/message.h"
#include "protocol/platform_texts.h"
#include "temp_home.h"

namespace zelk {
namespace {

using testing::TempHome;

// The handler, driven through the link's entry: what it sends, what it counts and what it
// journals, and what the App shows of it.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { app = testing::makeApp("http://127.0.0.1:9"); }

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
            DumpJson(Json{
                {"t", "res"}, {"id", 3}, {"ok", false}, {"error", kPlatformTexts.accessRefusal}}));
  // A name outside the vocabulary is refused the same way, before anything looks at it.
  Json unknown = run(req(5, "nosuch", std::nullopt, "Бот"));
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], refused["error"]);
  Json info = run(req(4, "info"));
  EXPECT_EQ(info["t"], "res");
  EXPECT_EQ(info["id"], 4);
  EXPECT_EQ(info["ok"], true);
  EXPECT_TRUE(info["result"].contains("name"));
  EXPECT_FALSE(info.contains("error"));
  EXPECT_TRUE(testing::journalEntries().empty());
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
  EXPECT_EQ(testing::journalEntries(),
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
  EXPECT_EQ(testing::journalEntries(),
            (std::vector<std::string>{"ПК  ответ не отправлен: соединение закрыто"}));

  // A refusal that cannot be sent is dropped silently and never counted.
  app->config().SetAccess(false);
  app->link().Handle(Context::Background(), req(2, "ls"), [&](const Json&) -> Result<void> {
    seen = app->link().InFlight();
    return Fail("закрыто");
  });
  EXPECT_EQ(seen.load(), 0);
  EXPECT_EQ(testing::journalEntries().size(), 1u);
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

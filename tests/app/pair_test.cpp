// Pairing by code in the App, and the run loop's reaction to its endings, with the
// development panel on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <limits>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "base/version.h"
#include "devpanel.h"
#include "journal_lines.h"
#include "link_support.h"
#include "pair/pairing.h"
#include "protocol/errors.h"
#include "temp_home.h"
#include "wait_for.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::fastTimings;
using testing::journalEntries;
using testing::Recorder;
using testing::TempHome;
using testing::waitFor;

class PairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p) << p.error().Text();
    panel = std::move(*p);
    app = testing::makeApp(panel->Url(), fastTimings());
    rec = std::make_unique<Recorder>(*app);
  }
  void TearDown() override {
    if (panel) panel->Stop();
  }
  PairOutcome pairNow(bool openPage = true) {
    return app->pairing().Pair(Context::Background(), openPage);
  }

  TempHome home;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<Recorder> rec;  // outlives the App, whose tasks may still report
  std::unique_ptr<App> app;
};

TEST_F(PairTest, ConfirmedStoresTokenAndJournals) {
  panel->SetAutoConfirm(true);
  PairOutcome out = pairNow();
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_TRUE(out.opened);
  auto tokens = panel->IssuedTokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(app->config().Token(), tokens[0]);
  EXPECT_FALSE(app->config().PcID().empty());
  EXPECT_EQ(app->config().Name(), "Тестовый ПК");
  // Saved: a fresh load reads the same token.
  Loaded again = LoadConfig("");
  EXPECT_EQ(again.config->Token(), tokens[0]);
  EXPECT_EQ(journalEntries(),
            (std::vector<std::string>{"человек  ПК подключён к панели: Тестовый ПК"}));

  auto waiting = rec->WaitLine("состояние: Ждёт подтверждения в панели, код ", 0ms);
  ASSERT_TRUE(waiting);
  const std::string code = waiting->substr(waiting->rfind(' ') + 1);
  EXPECT_FALSE(code.empty());
  EXPECT_TRUE(
      rec->WaitLine("Подтвердите ПК в панели: " + panel->Url() + "/#/computers?pair=" + code, 0ms));
  EXPECT_EQ(app->Status().PairCode, "");

  auto req = panel->Requests("/api/pcs/pair/start");
  ASSERT_FALSE(req.empty());
  Json body = Json::parse(req[0].body);
  Json info = Ops().Info();
  for (const char* k : {"name", "os", "machine", "winuser"}) EXPECT_EQ(body[k], info[k]) << k;
  EXPECT_EQ(body["version"], version);
  EXPECT_EQ(req[0].method, "POST");
  EXPECT_EQ(req[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(req[0].Header("User-Agent"), std::string("ZELKPC/") + version);
  auto claims = panel->Requests("/api/pcs/pair/claim");
  ASSERT_FALSE(claims.empty());
  EXPECT_EQ(claims[0].Header("User-Agent"), std::string("ZELKPC/") + version);
  EXPECT_EQ(claims[0].Header("Authorization"), "");
}

TEST_F(PairTest, WithoutOpenPageShowsTheCodeOnly) {
  panel->SetAutoConfirm(true);
  PairOutcome out = pairNow(false);
  ASSERT_FALSE(out.error);
  EXPECT_FALSE(out.opened);
  for (const auto& l : rec->Lines()) EXPECT_FALSE(l.starts_with("Подтвердите")) << l;
}

TEST_F(PairTest, GuardRefusesASecondPairingWhileOneRuns) {
  devpanel::PairScript s;
  s.claimReply = Json{{"wait", true}};
  panel->SetPairScript(s);
  PairOutcome first;
  std::thread polling([&] { first = pairNow(); });
  ASSERT_TRUE(panel->WaitPairCode(5s));
  PairOutcome out = pairNow();
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Text(), "привязка уже идёт");
  EXPECT_FALSE(out.opened);
  EXPECT_EQ(panel->PairStarts(), 1);
  app->Repair();
  polling.join();
  ASSERT_TRUE(first.error);
  EXPECT_TRUE(first.error->Is(errPairRestarted));

  // Released on the way out: the next attempt runs.
  panel->SetPairScript({});
  panel->SetAutoConfirm(true);
  out = pairNow();
  EXPECT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(panel->PairStarts(), 2);
}

TEST_F(PairTest, StartFailures) {
  struct Case {
    devpanel::PairScript script;
    std::string want;  // exact text, or a prefix when ending in "*"
  };
  devpanel::PairScript s500;
  s500.startStatus = 500;
  devpanel::PairScript refused;
  refused.startOk = false;
  refused.startError = "слишком много ПК";
  devpanel::PairScript silentRefusal;
  silentRefusal.startOk = false;
  Case cases[] = {
      {s500, "панель недоступна: панель ответила 500"},
      {refused, "слишком много ПК"},
      {silentRefusal, ""},
  };
  for (const auto& c : cases) {
    panel->SetPairScript(c.script);
    PairOutcome out = pairNow();
    ASSERT_TRUE(out.error) << c.want;
    EXPECT_EQ(out.error->Text(), c.want);
    EXPECT_FALSE(out.opened);
  }
  EXPECT_TRUE(app->config().Token().empty());

  // Nothing listens on the panel's port any more.
  std::string url = panel->Url();
  panel->Stop();
  PairOutcome out = pairNow();
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Text().starts_with("панель недоступна: ")) << out.error->Text();
  EXPECT_LE(out.error->Text().size(), std::string("панель недоступна: ").size() + 200);
}

TEST_F(PairTest, ClaimEndings) {
  // A reply is read in this order: "ok" with a token, "expired", "wait", "error".
  struct Case {
    Json reply;
    int claimStatus;
    std::string want;
    bool polled;  // the whole lifetime was polled; otherwise the first claim ended it
  } cases[] = {
      {{{"expired", true}, {"wait", true}}, 200, errCodeExpired.Text(), false},
      {{{"expired", true}, {"error", "код отклонён"}}, 200, errCodeExpired.Text(), false},
      {{{"error", "код отклонён"}}, 200, "код отклонён", false},
      {{{"ok", true}, {"token", ""}, {"error", "нет токена"}}, 200, "нет токена", false},
      // No decision in the reply, or no usable answer at all: polling goes on to the deadline.
      {{{"wait", true}, {"error", "код отклонён"}}, 200, errCodeExpired.Text(), true},
      {{{"ok", true}, {"token", ""}}, 200, errCodeExpired.Text(), true},
      {{{"wait", true}}, 200, errCodeExpired.Text(), true},
      {{{"ok", "yes"}}, 200, errCodeExpired.Text(), true},
      {{{"wait", true}}, 502, errCodeExpired.Text(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    devpanel::PairScript s;
    s.ttl = 1;
    s.claimReply = c.reply;
    s.claimStatus = c.claimStatus;
    panel->SetPairScript(s);
    int claimsBefore = panel->PairClaims();
    auto t0 = Clock::now();
    PairOutcome out = pairNow();
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->Text(), c.want);
    EXPECT_EQ(out.error->Is(errCodeExpired), c.want == errCodeExpired.Text());
    EXPECT_TRUE(out.opened);
    if (c.polled) {
      // The whole lifetime was polled, every claimEvery.
      EXPECT_GE(Clock::now() - t0, 1s);
      EXPECT_GE(panel->PairClaims() - claimsBefore, 5);
    } else {
      EXPECT_EQ(panel->PairClaims() - claimsBefore, 1);
    }
  }
  EXPECT_TRUE(app->config().Token().empty());
}

TEST_F(PairTest, ZeroTTLUsesTheDefaultLifetime) {
  Timings t = fastTimings();
  t.pairDefaultTTL = 400ms;
  app = testing::makeApp(panel->Url(), t);
  devpanel::PairScript s;
  s.ttl = 0;
  s.claimReply = Json{{"wait", true}};
  panel->SetPairScript(s);
  auto t0 = Clock::now();
  PairOutcome out = pairNow();
  auto took = Clock::now() - t0;
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Is(errCodeExpired));
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
}

// The largest "ttl" a panel can send pairs like any other, on both sides of the exchange.
TEST_F(PairTest, HugeTTLPairs) {
  devpanel::PairScript s;
  s.ttl = std::numeric_limits<int64_t>::max();
  panel->SetPairScript(s);
  panel->SetAutoConfirm(true);
  PairOutcome out = pairNow();
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_FALSE(app->config().Token().empty());
}

TEST_F(PairTest, RepairAndCancelEndPolling) {
  devpanel::PairScript s;
  s.claimReply = Json{{"wait", true}};
  panel->SetPairScript(s);
  std::thread later([&] {
    panel->WaitPairCode(5s);
    std::this_thread::sleep_for(100ms);
    app->Repair();
  });
  PairOutcome out = pairNow();
  later.join();
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Is(errPairRestarted));
  EXPECT_EQ(app->Status().PairCode, "");

  auto ctx = Context::WithCancel(Context::Background());
  std::thread cancel([&] {
    std::this_thread::sleep_for(200ms);
    ctx->Cancel();
  });
  out = app->pairing().Pair(ctx, true);
  cancel.join();
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Is(errCanceled));
  EXPECT_EQ(panel->PairStarts(), 2);
}

TEST_F(PairTest, SaveFailureKeepsTheTokenInMemory) {
  // The settings file's folder is a regular file: saving fails even for root.
  std::string blocker = home.path() + "/blocker";
  std::ofstream(blocker) << "x";
  Loaded loaded = LoadConfig(blocker + "/config.json");
  loaded.config->SetServer(panel->Url());
  app = NewApp(std::move(loaded.config), false, fastTimings());
  panel->SetAutoConfirm(true);
  PairOutcome out = pairNow();
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Text().starts_with("токен не сохранён: ")) << out.error->Text();
  ASSERT_EQ(panel->IssuedTokens().size(), 1u);
  EXPECT_EQ(app->config().Token(), panel->IssuedTokens()[0]);
  EXPECT_TRUE(journalEntries().empty());
}

TEST_F(PairTest, SettingsThatCouldNotBeReadAreNotSavedOverByPairingNorTheLink) {
  // A link to itself cannot be read, also by root.
  std::string path = home.path() + "/config.json";
  std::filesystem::create_symlink(path, path);
  Loaded loaded = LoadConfig(path);
  ASSERT_TRUE(loaded.error);
  loaded.config->SetServer(panel->Url());
  app = NewApp(std::move(loaded.config), false, fastTimings());
  rec = std::make_unique<Recorder>(*app);
  panel->SetAutoConfirm(true);
  testing::Running run(*app);
  EXPECT_TRUE(
      rec->WaitLine("состояние: Нет связи с панелью: токен не сохранён: файл настроек "
                    "не прочитан и не перезаписывается: " +
                        loaded.error->Text(),
                    5s));
  // The token kept in memory links the computer after the retry wait, and its welcome is
  // not saved either.
  EXPECT_TRUE(rec->WaitLine("состояние: Доступ агентам выключен", 5s));
  EXPECT_EQ(app->config().Token(), panel->IssuedTokens().at(0));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink(path, ec), path) << ec.message();
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// The run loop around pairing.
TEST_F(PairTest, RunLoopRetriesFailuresAndWaitsOnExpiredCodes) {
  devpanel::PairScript fail;
  fail.startStatus = 503;
  panel->SetPairScript(fail);
  {
    testing::Running run(*app);
    // pairRetry is 200 ms: several attempts within a second.
    EXPECT_TRUE(waitFor([&] { return panel->PairStarts() >= 3; }, 3000ms));
    EXPECT_TRUE(rec->WaitLine(
        "состояние: Не подключено к панели: панель недоступна: панель ответила 503", 1s));
  }
  // The first code is shown with its page even though earlier attempts failed before one.
  devpanel::PairScript expired;
  expired.claimReply = Json{{"expired", true}};
  panel->SetPairScript(expired);
  size_t from = rec->Count();
  int starts = panel->PairStarts();
  {
    testing::Running run(*app);
    ASSERT_TRUE(rec->WaitLine("Подтвердите ПК в панели: ", 3s, from));
    ASSERT_TRUE(rec->WaitLine("состояние: Не подключено к панели: код привязки устарел", 3s, from));
    // No automatic retry after an expired code, even past pairRetry.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(panel->PairStarts(), starts + 1);
    size_t before = rec->Count();
    app->Repair();
    EXPECT_TRUE(waitFor([&] { return panel->PairStarts() == starts + 2; }, 3000ms));
    // Repair opens the page for the new code.
    EXPECT_TRUE(rec->WaitLine("Подтвердите ПК в панели: ", 3s, before));
  }
}

TEST_F(PairTest, RunLoopOpensThePageOnceUntilRepair) {
  devpanel::PairScript refused;
  refused.claimReply = Json{{"error", "код отклонён"}};
  panel->SetPairScript(refused);
  const std::string opened = "Подтвердите ПК в панели: ";
  auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const auto& l : rec->Lines()) n += l.starts_with(prefix);
    return n;
  };
  testing::Running run(*app);
  // Three attempts, each with a code of its own, retried by the loop itself: the page of the
  // first code only.
  ASSERT_TRUE(waitFor([&] { return count("состояние: Не подключено к панели: код отклонён") >= 3; },
                      5000ms));
  EXPECT_EQ(count(opened), 1);

  // Repair while a code is polled: the code after it is opened again.
  devpanel::PairScript waiting;
  waiting.claimReply = Json{{"wait", true}};
  panel->SetPairScript(waiting);
  size_t from = rec->Count();
  const int claims = panel->PairClaims();
  // A claim answered "wait": that attempt polls until Repair.
  ASSERT_TRUE(waitFor([&] { return panel->PairClaims() > claims; }, 3000ms));
  int starts = panel->PairStarts();
  app->Repair();
  ASSERT_TRUE(rec->WaitLine(opened, 3s, from));
  EXPECT_EQ(panel->PairStarts(), starts + 1);
  EXPECT_EQ(count(opened), 2);
}

TEST_F(PairTest, RunLoopPairsThenLinksAndRepairPairsAgain) {
  panel->SetAutoConfirm(true);
  testing::Running run(*app);
  ASSERT_TRUE(rec->WaitLine("состояние: Доступ агентам выключен", 5s));
  auto token = panel->WaitHello("", 1s);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, app->config().Token());
  size_t from = rec->Count();
  app->Repair();
  ASSERT_TRUE(panel->WaitDisconnected(*token, 3s));
  ASSERT_TRUE(rec->WaitLine("Подтвердите ПК в панели: ", 3s, from));
  ASSERT_TRUE(rec->WaitLine("состояние: Доступ агентам выключен", 5s, from));
  EXPECT_EQ(panel->IssuedTokens().size(), 2u);
  EXPECT_NE(app->config().Token(), *token);
  EXPECT_EQ(testing::journalCount("человек  ПК подключён к панели: Тестовый ПК"), 2);
}

}  // namespace
}  // namespace zelk

// The App's state: status text, noted actions, the access switch, repair, panel addresses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/app.h"
#include "platform/app_paths.h"
#include "temp_home.h"

namespace zelk {
namespace {

using testing::slurp;
using testing::TempHome;

std::unique_ptr<App> makeApp(Timings t = {}) {
  auto cfg = std::make_unique<Config>(dataDir() + "/config.json");
  cfg->SetServer("https://panel.test/");
  return NewApp(std::move(cfg), false, t);
}

struct StatusCase {
  bool paired;
  std::string code;
  std::string problem;
  bool online;
  bool access;
  std::string text;
};

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, FirstMatchingRuleWins) {
  TempHome home;
  auto app = makeApp();
  const StatusCase& c = GetParam();
  if (c.paired) app->cfg->SetToken("t");
  app->cfg->SetAccess(c.access);
  {
    MutexLock l(app->mu_);
    app->pairCode_ = c.code;
    app->problem_ = c.problem;
    app->online_ = c.online;
  }
  StatusView v = app->Status();
  EXPECT_EQ(v.Text, c.text);
  EXPECT_EQ(v.Paired, c.paired);
  EXPECT_EQ(v.Online, c.online);
  EXPECT_EQ(v.AccessOn, c.access);
  EXPECT_EQ(v.PairCode, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusTextTest,
    ::testing::Values(StatusCase{false, "", "", false, false, "Не подключено к панели"},
                      StatusCase{false, "", "нет сети", false, false,
                                 "Не подключено к панели: нет сети"},
                      StatusCase{false, "K7Q2", "нет сети", false, false,
                                 "Ждёт подтверждения в панели, код K7Q2"},
                      StatusCase{false, "", "", true, true, "Не подключено к панели"},
                      StatusCase{true, "", "", false, false, "Подключается к панели"},
                      StatusCase{true, "", "обрыв", false, true, "Нет связи с панелью: обрыв"},
                      StatusCase{true, "", "", true, false, "Доступ агентам выключен"},
                      StatusCase{true, "", "старое", true, true, "Доступ агентам включён"},
                      StatusCase{true, "K7Q2", "", true, true, "Доступ агентам включён"}));

TEST(AppTest, SettersReportEveryChangeWithoutHoldingTheLock) {
  TempHome home;
  auto app = makeApp();
  std::vector<std::string> seen;
  // onChange reads the status, which takes the App's lock: a setter that called it under the
  // lock would deadlock here.
  app->onChange = [&] { seen.push_back(app->Status().Text); };
  app->cfg->SetToken("t");
  app->setOnline(false, "сбой");
  app->setOnline(true, "");
  app->setUpdating("0.4.0");
  EXPECT_EQ(seen, (std::vector<std::string>{"Нет связи с панелью: сбой", "Доступ агентам выключен",
                                            "Доступ агентам выключен"}));
  EXPECT_EQ(app->Status().Updating, "0.4.0");
}

TEST(AppTest, NotedActionMarksBusyForTheBusyTimeAndIsJournaled) {
  TempHome home;
  Timings t;
  t.busyMark = 150ms;
  auto app = makeApp(t);
  int changes = 0;
  app->onChange = [&] { changes++; };
  app->noteAct("Агент Мира", "run", "  ls -la ");
  StatusView v = app->Status();
  EXPECT_TRUE(v.Busy);
  EXPECT_EQ(v.LastAct, "run   ls -la");
  EXPECT_EQ(changes, 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(app->Status().Busy);
  EXPECT_NE(slurp(dataDir() + "/actions.log").find("  Агент Мира  run:   ls -la \r\n"),
            std::string::npos);
}

TEST(AppTest, SetAccessSavesJournalsAndTellsTheLink) {
  TempHome home;
  auto app = makeApp();
  std::vector<std::string> sent;
  {
    MutexLock l(app->mu_);
    app->send_ = [&](const Json& m) -> Result<void> {
      sent.push_back(m.dump());
      return Fail("send failed");  // ignored
    };
  }
  app->SetAccess(true, "пункт в строке меню");
  app->SetAccess(false, "выключен из панели");
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"t":"state","access":true})",
                                            R"({"t":"state","access":false})"}));
  std::string journal = slurp(dataDir() + "/actions.log");
  EXPECT_NE(journal.find("  человек  доступ агентам включён: пункт в строке меню\r\n"),
            std::string::npos);
  EXPECT_NE(journal.find("  человек  доступ агентам выключен: выключен из панели\r\n"),
            std::string::npos);
  EXPECT_NE(slurp(dataDir() + "/config.json").find("\"access\": false"), std::string::npos);
}

TEST(AppTest, AccessFromPanelNamesThePanelUserAndShowsTheNotice) {
  TempHome home;
  auto app = makeApp();
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Notice> shown;
  app->notify = [&](const Notice& n) {
    std::lock_guard l(mu);
    shown = n;
    cv.notify_all();
  };
  std::string longName = "  " + std::string(70, 'x') + "  ";
  app->accessFromPanel(longName);
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return shown.has_value(); }));
  }
  EXPECT_EQ(shown->Title, "Доступ агентам включён из панели");
  EXPECT_EQ(shown->Tag, "access");
  EXPECT_TRUE(shown->Hash.empty());
  EXPECT_TRUE(app->cfg->Access());
  EXPECT_NE(
      slurp(dataDir() + "/actions.log")
          .find("доступ агентам включён: включён из панели: " + std::string(60, 'x') + "\r\n"),
      std::string::npos);
  app->accessFromPanel(" ");
  app->tasks.Wait();
  EXPECT_NE(slurp(dataDir() + "/actions.log").find("доступ агентам включён: включён из панели\r\n"),
            std::string::npos);
}

TEST(AppTest, RepairForgetsTheTokenAndQueuesOneSignal) {
  TempHome home;
  auto app = makeApp();
  app->cfg->SetToken("t");
  app->cfg->SetPcID("pc");
  app->Repair();
  app->Repair();
  EXPECT_EQ(app->cfg->Token(), "");
  EXPECT_EQ(app->cfg->PcID(), "");
  EXPECT_TRUE(app->repair.TryTake());
  EXPECT_FALSE(app->repair.TryTake());
  EXPECT_EQ(slurp(dataDir() + "/config.json").find("token"), std::string::npos);
}

TEST(AppTest, PanelURLJoinsServerAndHash) {
  TempHome home;
  auto app = makeApp();
  EXPECT_EQ(app->PanelURL("#/computers?pair=AB12"), "https://panel.test/#/computers?pair=AB12");
  app->cfg->SetServer("http://127.0.0.1:8080//");
  EXPECT_EQ(app->PanelURL(""), "http://127.0.0.1:8080/");
}

TEST(AppTest, KickUpdateNeverWaits) {
  TempHome home;
  auto app = makeApp();
  for (int i = 0; i < 5; i++) app->kickUpdate();
  EXPECT_TRUE(app->updKick.TryTake());
  EXPECT_FALSE(app->updKick.TryTake());
  EXPECT_FALSE(app->Working());
  app->inflight++;
  EXPECT_TRUE(app->Working());
}

}  // namespace
}  // namespace zelk

// The App's state: status text, noted actions, the access switch, repair, panel addresses.
// The link, pairing and updater reach the App through the host interfaces it implements;
// these tests do the same.
#include "app/app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/version.h"
#include "devpanel.h"
#include "journal_lines.h"
#include "link_support.h"
#include "platform/app_paths.h"
#include "protocol/errors.h"
#include "temp_home.h"
#include "test_files.h"
#include "update/update.h"
#include "update_support.h"
#include "wait_for.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::readText;
using testing::TempHome;
using testing::waitFor;

// The caller creates its TempHome first, so that dataDir() lies inside it. The settings are built
// in memory and not saved here. The trailing slash of the server matters to the PanelURL test.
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

// Each row feeds the App through its host interfaces and compares the whole status view, so a row
// also shows which inputs the text ignores.
class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, FirstMatchingRuleWins) {
  TempHome home;
  auto app = makeApp();
  const StatusCase& c = GetParam();
  // The pairing is decided by the token alone here. Without one the row stays unpaired even when
  // the link says it is online.
  if (c.paired) app->config().SetToken("t");
  app->config().SetAccess(c.access);
  static_cast<PairingHost&>(*app).ShowPairCode(c.code);
  static_cast<LinkHost&>(*app).ShowOnline(c.online, c.problem);
  StatusView v = app->Status();
  EXPECT_EQ(v.Text, c.text);
  EXPECT_EQ(v.Paired, c.paired);
  EXPECT_EQ(v.Online, c.online);
  EXPECT_EQ(v.AccessOn, c.access);
  EXPECT_EQ(v.PairCode, c.code);
}

// The rows fix the order of the rules. Unpaired, a pair code wins over a problem, and online
// changes nothing. Paired, the connection is judged before the access switch, so "access off"
// appears only when online, and an old problem or pair code no longer shows once the link is up.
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

TEST(AppTest, HostCallsReportEveryChangeWithoutHoldingTheLock) {
  TempHome home;
  auto app = makeApp();
  std::vector<std::string> seen;
  // onChange reads the status, which takes the App's lock: a host call that called it under
  // the lock would deadlock here.
  app->onChange = [&] { seen.push_back(app->Status().Text); };
  // Written straight to the settings, which does not call onChange. Only the four host calls below
  // may add to `seen`.
  app->config().SetToken("t");
  LinkHost& link = *app;
  UpdaterHost& updater = *app;
  link.ShowOnline(false, "сбой");
  link.ShowOnline(true, "");
  updater.ShowUpdating("0.4.0");
  static_cast<PairingHost&>(*app).ShowPairCode("");
  // One entry for each host call, in order. The last two repeat the text because neither an update
  // in progress nor an empty pair code changes it, yet the callback still runs. Access was not
  // switched on, hence the "off" text once online.
  EXPECT_EQ(seen, (std::vector<std::string>{"Нет связи с панелью: сбой", "Доступ агентам выключен",
                                            "Доступ агентам выключен", "Доступ агентам выключен"}));
  EXPECT_EQ(app->Status().Updating, "0.4.0");
}

// Each offer changes one condition at a time: a high version without a checksum, the running
// version with one, then a different version with one.
TEST(AppTest, StatusShowsTheOfferOnlyWhenNewerWithChecksum) {
  TempHome home;
  auto app = makeApp();
  int changes = 0;
  app->onChange = [&] { changes++; };
  LinkHost& link = *app;
  link.Offered({"9.9.9", "", 10});
  EXPECT_EQ(app->Status().NewVersion, "");
  link.Offered({version, "ab", 10});
  EXPECT_EQ(app->Status().NewVersion, "");
  link.Offered({"0.3.7", "ab", 10});
  EXPECT_EQ(app->Status().NewVersion, "0.3.7");
  // The updater holds the full descriptor, size and checksum included, while the status shows just
  // the version.
  EXPECT_EQ(app->updater().Offer(), (Latest{"0.3.7", "ab", 10}));
  link.Offered({});  // a "latest" without a descriptor clears the offer
  EXPECT_EQ(app->Status().NewVersion, "");
  // All four offers ran the callback, also the ones that left NewVersion empty.
  EXPECT_EQ(changes, 4);
}

// A failed update attempt serves as the sign that the schedule acted: the server refuses the
// connection, so an attempt leaves one line in the journal. No line means that the offer was left
// waiting.
TEST(AppTest, SetAutoUpdateSavesAndSwitchingOnStartsAPendingOffer) {
  TempHome home;
  Timings t;
  t.updateTick = 1h;  // only a kick wakes the schedule
  auto cfg = std::make_unique<Config>(dataDir() + "/config.json");
  cfg->SetServer("http://127.0.0.1:1");  // refused: the attempt fails at the download
  cfg->SetToken("t");
  auto app = NewApp(std::move(cfg), false, t);
  testing::makeBundle(home.path() + "/Applications", "v1");
  // The path points into the bundle made above, so the process passes for the installed
  // application. The override outlives the App and is therefore cleared at the end of the test.
  overrideExecutablePath(installedBundle() + "/Contents/MacOS/ZELK");
  auto failures = [] { return testing::journalLinesWith("обновление не удалось").size(); };

  app->SetAutoUpdate(false);
  // Read back from disk, to prove that the switch was saved and not just changed in memory. The
  // setting is stored inverted, as NoUpdate.
  EXPECT_TRUE(LoadConfig(dataDir() + "/config.json").config->NoUpdate());
  EXPECT_FALSE(app->Status().AutoUpdate);
  auto ctx = Context::WithCancel(Context::Background());
  std::thread schedule([&] { app->updater().RunSchedule(ctx); });
  static_cast<LinkHost&>(*app).Offered({"9.9.9", "00ff", 10});
  // Time for a wrong attempt to show itself. The offer has arrived and the schedule is running,
  // but with automatic updates off it must not be tried.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 0u);

  app->SetAutoUpdate(true);
  EXPECT_FALSE(LoadConfig(dataDir() + "/config.json").config->NoUpdate());
  EXPECT_TRUE(app->Status().AutoUpdate);
  // No new offer is sent: switching on has to wake the schedule for the one already held, since
  // the next tick is an hour away. EXPECT is used here on purpose of the thread: an ASSERT would
  // return while it is still joinable, and its destructor would end the process.
  EXPECT_TRUE(testing::waitFor([&] { return failures() == 1; }));
  // Cancel comes before join, because the schedule runs until its context ends. The thread also
  // uses `app` and `ctx` by reference and must be finished before they go.
  ctx->Cancel();
  schedule.join();
  overrideExecutablePath(std::nullopt);
}

TEST(AppTest, NotedActionMarksBusyForTheBusyTimeAndIsJournaled) {
  TempHome home;
  Timings t;
  t.busyMark = 150ms;
  auto app = makeApp(t);
  int changes = 0;
  app->onChange = [&] { changes++; };
  // The spaces around the detail show how the two outputs differ. The status drops the trailing
  // space but keeps the two leading ones after its own separator, giving three in a row. The
  // journal line keeps the detail exactly as passed.
  static_cast<LinkHost&>(*app).NoteAct("Агент Мира", "run", "  ls -la ");
  StatusView v = app->Status();
  EXPECT_TRUE(v.Busy);
  EXPECT_EQ(v.LastAct, "run   ls -la");
  EXPECT_EQ(changes, 1);
  // Longer than the 150 ms mark, so Busy must have run out by itself, without another call.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(app->Status().Busy);
  EXPECT_NE(readText(dataDir() + "/actions.log").find("  Агент Мира  run:   ls -la \r\n"),
            std::string::npos);
}

TEST(AppTest, SetAccessSavesJournalsAndTellsTheLink) {
  testing::TempHome home;
  auto p = devpanel::Panel::Start();
  ASSERT_TRUE(p) << p.error().Text();
  auto panel = std::move(*p);
  const std::string token = "app-access-token";
  panel->AddToken(token);
  auto app = testing::makeApp(panel->Url(), testing::fastTimings(), false, token);
  // Without a link the switch is only saved and journaled.
  app->SetAccess(true, "до связи");
  {
    testing::Running run(*app);
    ASSERT_TRUE(panel->WaitHello(token, 5s));
    ASSERT_TRUE(waitFor([&] { return bool(app->link().Sender()); }, 5000ms));
    app->SetAccess(true, "пункт в строке меню");
    app->SetAccess(false, "выключен из панели");
    ASSERT_TRUE(panel->WaitMessage("state", 3s, 2));
  }
  std::vector<Json> states;
  for (const auto& m : panel->Messages("state")) states.push_back(m.msg);
  EXPECT_EQ(states, (std::vector<Json>{Json{{"t", "state"}, {"access", true}},
                                       Json{{"t", "state"}, {"access", false}}}));
  EXPECT_EQ(testing::journalEntries(),
            (std::vector<std::string>{"человек  доступ агентам включён: до связи",
                                      "человек  доступ агентам включён: пункт в строке меню",
                                      "человек  доступ агентам выключен: выключен из панели"}));
  EXPECT_NE(readText(dataDir() + "/config.json").find("\"access\": false"), std::string::npos);
  panel->Stop();
}

TEST(AppTest, PersonsSwitchesThatCannotBeSavedAreJournaled) {
  TempHome home;
  // The settings file's folder is a regular file: saving fails even for root.
  std::string blocker = home.path() + "/blocker";
  testing::spit(blocker, "x");
  // Only the settings are placed under the blocker. The journal stays in dataDir(), so the failure
  // can still be recorded there.
  auto cfg = std::make_unique<Config>(blocker + "/config.json");
  auto app = NewApp(std::move(cfg), false, {});
  app->SetAccess(true, "пункт в строке меню");
  app->SetAutoUpdate(false);
  // The switches take effect in memory although neither could be saved.
  EXPECT_TRUE(app->config().Access());
  EXPECT_TRUE(app->config().NoUpdate());
  std::string journal = readText(dataDir() + "/actions.log");
  EXPECT_NE(journal.find("  человек  доступ агентам включён: пункт в строке меню\r\n"),
            std::string::npos)
      << journal;
  // Two separate failures are expected, one for each switch. The second search starts one byte
  // further on, so it cannot find the first line again.
  size_t first = journal.find("  ПК  настройки не сохранены: ");
  ASSERT_NE(first, std::string::npos) << journal;
  EXPECT_NE(journal.find("  ПК  настройки не сохранены: ", first + 1), std::string::npos)
      << journal;
}

TEST(AppTest, AccessFromPanelNamesThePanelUserAndShowsTheNotice) {
  TempHome home;
  auto app = makeApp();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Notice> shown;
  // Notices may arrive on another thread, so the list is filled under the mutex and the test waits
  // for its size with a limit of 5 s.
  app->notify = [&](const Notice& n) {
    std::lock_guard l(mu);
    shown.push_back(n);
    cv.notify_all();
  };
  auto waitNotices = [&](size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, [&] { return shown.size() >= n; });
  };
  LinkHost& link = *app;
  // The name is trimmed first and then cut to 60 characters. Cutting first would count the two
  // leading spaces and leave only 58. The line end in the expected text proves that nothing
  // follows the 60.
  std::string longName = "  " + std::string(70, 'x') + "  ";
  link.AccessFromPanel(true, longName);
  ASSERT_TRUE(waitNotices(1));
  EXPECT_EQ(shown[0].Title, "Доступ агентам включён из панели");
  EXPECT_EQ(shown[0].Tag, "access");
  EXPECT_TRUE(shown[0].Hash.empty());
  EXPECT_TRUE(app->config().Access());
  EXPECT_NE(
      readText(dataDir() + "/actions.log")
          .find("доступ агентам включён: включён из панели: " + std::string(60, 'x') + "\r\n"),
      std::string::npos);
  // A name that is blank after trimming leaves out the colon as well, so the line ends right after
  // the detail.
  link.AccessFromPanel(true, " ");
  ASSERT_TRUE(waitNotices(2));
  EXPECT_NE(
      readText(dataDir() + "/actions.log").find("доступ агентам включён: включён из панели\r\n"),
      std::string::npos);

  // Off from the panel: journaled with its own detail, no notice.
  link.AccessFromPanel(false, "Иван");
  EXPECT_FALSE(app->config().Access());
  EXPECT_NE(
      readText(dataDir() + "/actions.log").find("доступ агентам выключен: выключен из панели\r\n"),
      std::string::npos);
  std::lock_guard l(mu);
  EXPECT_EQ(shown.size(), 2u);
}

// Repair and the link's unlinking forget the pairing the same way.
TEST(AppTest, RepairAndUnlinkingForgetThePairing) {
  TempHome home;
  auto app = makeApp();
  // The pairing is set and saved again on each pass, because the first pass has erased it. Without
  // the save, the file checks would hold even if nothing had been removed from disk.
  for (int way = 0; way < 2; way++) {
    SCOPED_TRACE(way == 0 ? "Repair" : "unlinked by the panel");
    app->config().SetToken("t");
    app->config().SetPcID("pc");
    ASSERT_TRUE(app->config().Save());
    if (way == 0) {
      app->Repair();
    } else {
      static_cast<LinkHost&>(*app).ForgetPairing();
    }
    EXPECT_EQ(app->config().Token(), "");
    EXPECT_EQ(app->config().PcID(), "");
    // The keys themselves must be gone, not just their values.
    EXPECT_EQ(readText(dataDir() + "/config.json").find("token"), std::string::npos);
    EXPECT_EQ(readText(dataDir() + "/config.json").find("pc_id"), std::string::npos);
  }
}

// Repair twice leaves one request to pair again: the next pairing attempt ends at once, the
// one after it polls as usual.
TEST(AppTest, RepairQueuesOneSignal) {
  testing::TempHome home;
  auto p = devpanel::Panel::Start();
  ASSERT_TRUE(p) << p.error().Text();
  auto panel = std::move(*p);
  devpanel::PairScript s;
  s.ttl = 1;
  s.claimReply = Json{{"wait", true}};
  panel->SetPairScript(s);
  auto app = testing::makeApp(panel->Url(), testing::fastTimings());
  app->Repair();
  app->Repair();
  PairOutcome restarted = app->pairing().Pair(Context::Background(), false);
  ASSERT_TRUE(restarted.error);
  EXPECT_TRUE(restarted.error->Is(errPairRestarted));
  EXPECT_EQ(panel->PairClaims(), 0);
  PairOutcome expired = app->pairing().Pair(Context::Background(), false);
  ASSERT_TRUE(expired.error);
  EXPECT_TRUE(expired.error->Is(errCodeExpired)) << expired.error->Text();
  EXPECT_GT(panel->PairClaims(), 0);
  panel->Stop();
}

TEST(AppTest, PanelURLJoinsServerAndHash) {
  TempHome home;
  auto app = makeApp();
  EXPECT_EQ(app->PanelURL("#/computers?pair=AB12"), "https://panel.test/#/computers?pair=AB12");
  // Both trailing slashes are dropped before the single joining one is added, so an empty hash
  // gives the plain server address with one slash.
  app->config().SetServer("http://127.0.0.1:8080//");
  EXPECT_EQ(app->PanelURL(""), "http://127.0.0.1:8080/");
}

// A kick that waited for a taker would hang this test. Kicks alone must not make the App count as
// working either.
TEST(AppTest, KickUpdateNeverWaits) {
  TempHome home;
  auto app = makeApp();
  // Nothing takes the kicks (no schedule runs): they still return at once.
  for (int i = 0; i < 5; i++) app->kickUpdate();
  EXPECT_FALSE(app->Working());
  EXPECT_EQ(app->link().InFlight(), 0);
}

}  // namespace
}  // namespace zelk

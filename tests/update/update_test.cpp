// Update offers, the version comparison, the automatic schedule and the manual check.
#include "update/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/version.h"
#include "journal_lines.h"
#include "platform/app_paths.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"
#include "update/updater.h"
#include "update_support.h"
#include "wait_for.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::journalLinesWith;
using testing::TempHome;
using testing::waitFor;

struct NewerCase {
  const char* a;
  const char* b;
  bool want;
};

TEST(Newer, Table) {
  const NewerCase cases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.2.1", "1.2", true},
      {"1.2", "1.2.1", false},
      {"2", "1.99.99", true},
      {"", "1", false},
      {"1", "", false},
      {"", "", false},
      {"1.x", "1.0", false},
      {"1.0", "1.x", false},
      {"1.1", "1.x", true},
      {"1. 2", "1.0", false},   // a space makes the field a non-number
      {"1..2", "1.0.1", true},  // an empty field counts as 0
      {"0.3.6", "0.3.6", false},
      {"0.3.7", "0.3.6", true},
      {"0.4", "0.3.99", true},
      {"-1", "0", false},
      {"0", "-1", true},
      {"+2", "1", true},
      {"1.-1", "1", false},
      // Beyond 64 bits: the nearest bound, so these compare equal to the bound itself.
      {"9223372036854775808", "9223372036854775807", false},
      {"99999999999999999999", "9223372036854775806", true},
      {"9223372036854775807", "9223372036854775806", true},
      {"-9223372036854775809", "-9223372036854775808", false},
      {"-9223372036854775807", "-99999999999999999999", true},
      {"1.99999999999999999999", "1.9223372036854775807", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newer(c.a, c.b), c.want) << "newer(\"" << c.a << "\", \"" << c.b << "\")";
  }
}

// The rest of the program as the updater sees it, played by the test: switches it sets, the
// link's messages it records, and what it was told to show.
class TestHost : public UpdaterHost {
 public:
  SendFn PanelLink() override {
    if (!linkUp) return nullptr;
    return [this](const Json& m) -> Result<void> {
      std::lock_guard g(mu);
      sent.push_back(m);
      if (sendError) return Fail(*sendError);
      return {};
    };
  }
  bool AgentsWorking() override { return working.load(); }
  bool WindowOpen() override { return window.load(); }
  void OfferChanged() override { changes++; }
  void ShowUpdating(const std::string& v) override {
    {
      std::lock_guard g(mu);
      updating = v;
    }
    if (onUpdating) onUpdating(v);
  }
  void QuitAfterUpdate() override { quits++; }

  size_t checks() {
    std::lock_guard g(mu);
    size_t n = 0;
    for (auto& m : sent) n += m == Json{{"t", "check"}};
    return n;
  }
  std::string Updating() {
    std::lock_guard g(mu);
    return updating;
  }

  std::atomic<bool> linkUp{true};
  std::atomic<bool> working{false};
  std::atomic<bool> window{false};
  std::atomic<int> changes{0};
  std::atomic<int> quits{0};
  // Called on the installing task after each ShowUpdating; set before any installation.
  std::function<void(const std::string&)> onUpdating;
  std::mutex mu;
  std::vector<Json> sent;
  std::optional<Error> sendError;
  std::string updating;
};

// An Updater in a private HOME whose panel address leads nowhere (a refused loopback port),
// so an installation attempt fails at the download.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  void TearDown() override {
    stopLoop();
    overrideExecutablePath(std::nullopt);
  }

  void make(PanelTimings t) {
    stopLoop();
    updater.reset();
    cfg = std::make_unique<Config>(dataDir() + "/config.json");
    cfg->SetServer("http://127.0.0.1:1");
    cfg->SetToken("secret-token");
    journal = NewJournal();
    updater = std::make_unique<Updater>(*cfg, *journal, *transport, t, host);
  }
  static PanelTimings fast() {
    PanelTimings t;
    t.updateTick = 50ms;
    t.checkWait = 300ms;
    t.windowGrace = 400ms;
    return t;
  }
  // Makes this run count as the installed copy: an executable inside ~/Applications/ZELK.app.
  void runFromInstalled() {
    testing::makeBundle(home.path() + "/Applications", "v1");
    overrideExecutablePath(installedBundle() + "/Contents/MacOS/ZELK");
  }
  void startLoop() {
    ctx = Context::WithCancel(Context::Background());
    loop = std::thread([this] { updater->RunSchedule(ctx); });
  }
  void stopLoop() {
    if (loop.joinable()) {
      ctx->Cancel();
      loop.join();
    }
  }
  size_t failures() { return journalLinesWith("обновление не удалось").size(); }

  TempHome home;
  TestHost host;
  std::unique_ptr<Transport> transport = NewTransport(false);
  std::unique_ptr<Config> cfg;
  std::unique_ptr<Journal> journal;
  std::unique_ptr<Updater> updater;
  ContextPtr ctx;
  std::thread loop;
  const Latest offer{"9.9.9", "00ff", 10};
};

TEST_F(UpdaterTest, OfferIsRecordedAndReported) {
  updater->Offered({"9.9.9", "", 10});
  EXPECT_EQ(updater->Offer(), (Latest{"9.9.9", "", 10}));
  updater->Offered(offer);
  EXPECT_EQ(updater->Offer(), offer);
  updater->Offered({});  // a "latest" without a descriptor clears the offer
  EXPECT_EQ(updater->Offer(), Latest{});
  EXPECT_EQ(host.changes.load(), 3);
}

TEST_F(UpdaterTest, OfferedAndKickWakeTheSchedule) {
  PanelTimings t = fast();
  t.updateTick = 1h;  // no tick comes: only a wake-up starts an attempt
  make(t);
  runFromInstalled();
  cfg->SetNoUpdate(true);
  startLoop();
  updater->Offered(offer);                      // wakes it, but manual updates only
  for (int i = 0; i < 5; i++) updater->Kick();  // never waits
  cfg->SetNoUpdate(false);
  updater->Kick();
  ASSERT_TRUE(waitFor([&] { return failures() == 1; }));
  updater->Offered(offer);
  EXPECT_TRUE(waitFor([&] { return failures() == 2; }));
}

TEST_F(UpdaterTest, AutoReadyReasons) {
  const auto t0 = updater->Started();
  EXPECT_EQ(updater->AutoReady(t0 + 1s), std::make_pair(true, std::string()));

  host.window = true;
  // During the first windowGrace an open window does not hold an update back; strictly after.
  EXPECT_TRUE(updater->AutoReady(t0 + 60s).first);
  EXPECT_TRUE(updater->AutoReady(t0 + 120s).first);
  EXPECT_EQ(updater->AutoReady(t0 + 120s + 1ms),
            std::make_pair(false, std::string("окно открыто")));
  EXPECT_EQ(updater->AutoReady(t0 + 10min).second, "окно открыто");

  host.working = true;
  EXPECT_EQ(updater->AutoReady(t0 + 10min).second, "агент работает");
  cfg->SetNoUpdate(true);
  EXPECT_EQ(updater->AutoReady(t0 + 10min),
            std::make_pair(false, std::string("обновление вручную")));
}

TEST_F(UpdaterTest, CanSelfUpdateOnlyFromInstalledBundle) {
  overrideExecutablePath(home.path() + "/bin/zelk");  // a bare executable
  EXPECT_FALSE(updater->CanSelfUpdate());
  testing::makeBundle(home.path() + "/Downloads", "dl");
  overrideExecutablePath(home.path() + "/Downloads/ZELK.app/Contents/MacOS/ZELK");
  EXPECT_FALSE(updater->CanSelfUpdate());  // a bundle, but not the installed one
  runFromInstalled();
  EXPECT_TRUE(updater->CanSelfUpdate());
}

TEST_F(UpdaterTest, FailedAutomaticInstallIsJournaledAndNotRetried) {
  make(fast());
  runFromInstalled();
  startLoop();
  updater->Offered(offer);
  ASSERT_TRUE(waitFor([&] { return failures() == 1; }));
  auto line = journalLinesWith("обновление не удалось")[0];
  EXPECT_NE(line.find("  ПК  обновление не удалось: "), std::string::npos) << line;
  EXPECT_EQ(line.find("secret-token"), std::string::npos) << "token in the journal: " << line;
  EXPECT_TRUE(waitFor([&] { return updater->Offer() == Latest{}; }));  // forgotten
  EXPECT_EQ(host.Updating(), "");

  // Several ticks later: still one attempt.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(failures(), 1u);

  // The panel offers again: a new attempt.
  updater->Offered(offer);
  EXPECT_TRUE(waitFor([&] { return failures() == 2; }));
}

TEST_F(UpdaterTest, OfferArrivingDuringFailedAttemptIsKept) {
  make(fast());
  runFromInstalled();
  const Latest newer{"9.9.10", "", 0};  // does not count, so the loop leaves it alone
  std::atomic<bool> sent{false};
  // The panel's next offer comes while the attempt is under way.
  host.onUpdating = [&](const std::string& v) {
    if (!v.empty() && !sent.exchange(true)) updater->Offered(newer);
  };
  startLoop();
  updater->Offered(offer);
  ASSERT_TRUE(waitFor([&] { return failures() == 1; }));
  stopLoop();
  EXPECT_EQ(updater->Offer(), newer);
}

TEST_F(UpdaterTest, ScheduleWaitsForReadiness) {
  make(fast());
  runFromInstalled();

  // Manual updates only: nothing happens until they are switched on again.
  cfg->SetNoUpdate(true);
  startLoop();
  updater->Offered(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 0u);
  cfg->SetNoUpdate(false);
  updater->Kick();
  ASSERT_TRUE(waitFor([&] { return failures() == 1; }));

  // An agent at work holds it back; the first tick after the request ends starts it.
  host.working = true;
  updater->Offered(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 1u);
  host.working = false;
  ASSERT_TRUE(waitFor([&] { return failures() == 2; }));

  // Past the grace period an open window holds it back until the window closes (kick).
  host.window = true;
  ASSERT_TRUE(waitFor([&] { return Clock::now() - updater->Started() > 500ms; }));
  updater->Offered(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 2u);
  host.window = false;
  updater->Kick();
  EXPECT_TRUE(waitFor([&] { return failures() == 3; }));
}

TEST_F(UpdaterTest, OpenWindowDoesNotHoldBackRightAfterStart) {
  PanelTimings t = fast();
  t.windowGrace = 60s;
  make(t);
  runFromInstalled();
  host.window = true;
  startLoop();
  updater->Offered(offer);
  EXPECT_TRUE(waitFor([&] { return failures() == 1; }));
}

TEST_F(UpdaterTest, NoAttemptOutsideInstalledCopy) {
  make(fast());
  overrideExecutablePath(home.path() + "/bin/zelk");
  startLoop();
  updater->Offered(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 0u);
  EXPECT_EQ(updater->Offer(), offer);  // still offered, only not installed here
}

TEST_F(UpdaterTest, SecondInstallationIsANoOpWhileOneRuns) {
  runFromInstalled();
  std::optional<Result<void>> second;
  std::atomic<bool> tried{false};
  // The first installation shows its version while it holds the lock: try a second then.
  host.onUpdating = [&](const std::string& v) {
    if (v.empty() || tried.exchange(true)) return;
    second = updater->Install(Context::Background(), offer);
    EXPECT_EQ(host.Updating(), v);  // the second one showed nothing
  };
  auto first = updater->Install(Context::Background(), offer);
  EXPECT_FALSE(first.has_value());  // the download fails: nothing listens there
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->has_value());
  EXPECT_EQ(host.Updating(), "");
  EXPECT_TRUE(testing::readText(installedBundle() + "/Contents/MacOS/ZELK").find("v1") !=
              std::string::npos);
}

// The link's side of the manual check, played by the test host: its send function records
// messages, and Offered brings the panel's answer.
class CheckTest : public UpdaterTest {
 protected:
  void SetUp() override { make(fast()); }
  std::future<Result<std::string>> check(std::function<bool(const std::string&)> confirm = {},
                                         ContextPtr c = Context::Background()) {
    return std::async(std::launch::async,
                      [this, confirm, c] { return updater->Check(c, confirm); });
  }
  // One whole check: asked, the panel answers `answer`, the result.
  Result<std::string> answered(const Latest& answer,
                               std::function<bool(const std::string&)> confirm = {}) {
    const size_t before = host.checks();
    auto f = check(std::move(confirm));
    EXPECT_TRUE(waitFor([&] { return host.checks() == before + 1; }));
    updater->Offered(answer);
    return f.get();
  }
};

TEST_F(CheckTest, AnsweredUpToDate) {
  for (const Latest& answer : {Latest{}, Latest{version, "ab", 1}, Latest{"9.9.9", "", 1}}) {
    auto r = answered(answer);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, std::string("Стоит последняя версия, ") + version + ".");
  }
}

TEST_F(CheckTest, LinkDownAndSendFailure) {
  host.linkUp = false;
  auto down = updater->Check(Context::Background(), {});
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().Text(), "нет связи с панелью");
  EXPECT_EQ(host.checks(), 0u);
  host.linkUp = true;
  host.sendError = Error("write: broken pipe");
  auto r = updater->Check(Context::Background(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "write: broken pipe");
}

TEST_F(CheckTest, TimesOutThenLateAnswerOnlyRecorded) {
  auto start = Clock::now();
  auto r = updater->Check(Context::Background(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "панель не ответила");
  EXPECT_GE(Clock::now() - start, 300ms);
  // Late: recorded and reported, and nobody waits for it any more.
  updater->Offered(offer);
  EXPECT_EQ(updater->Offer(), offer);
  EXPECT_EQ(host.changes.load(), 1);
}

TEST_F(CheckTest, SecondCheckSupersedesFirst) {
  auto first = check();
  ASSERT_TRUE(waitFor([&] { return host.checks() == 1; }));
  auto second = check();
  ASSERT_TRUE(waitFor([&] { return host.checks() == 2; }));
  updater->Offered({});
  auto r2 = second.get();
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(*r2, std::string("Стоит последняя версия, ") + version + ".");
  auto r1 = first.get();
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(r1.error().Text(), "панель не ответила");
}

TEST_F(CheckTest, ContextEndEndsWait) {
  auto c = Context::WithCancel(Context::Background());
  auto f = check({}, c);
  ASSERT_TRUE(waitFor([&] { return host.checks() == 1; }));
  c->Cancel();
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCanceled));
}

TEST_F(CheckTest, NewerOfferOutsideInstalledCopy) {
  overrideExecutablePath(home.path() + "/bin/zelk");
  auto r = answered(offer);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "обновление ставится только у установленной программы");
}

TEST_F(CheckTest, ConfirmWhileAgentWorks) {
  runFromInstalled();
  host.working = true;
  std::vector<std::string> asked;
  auto r = answered(offer, [&](const std::string& v) {
    asked.push_back(v);
    return false;
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "");
  EXPECT_EQ(asked, std::vector<std::string>{"9.9.9"});
  EXPECT_EQ(host.Updating(), "");

  // Agreed (or nobody working): the installation runs and its error comes back.
  auto r2 = answered(offer, [](const std::string&) { return true; });
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(host.Updating(), "");
  EXPECT_TRUE(journalLinesWith("обновление").empty());  // the menu road shows, not journals
}

}  // namespace
}  // namespace zelk

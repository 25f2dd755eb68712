// Update offers, the version comparison, the automatic schedule and the manual check.
#include "update/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <thread>

#include "app/app.h"
#include "platform/app_paths.h"
#include "store/config.h"
#include "update_support.h"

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

// An App in a private HOME whose panel address leads nowhere (a refused loopback port), so
// an installation attempt fails at the download.
class UpdateAppTest : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  void TearDown() override {
    stopLoop();
    overrideExecutablePath(std::nullopt);
  }

  void make(Timings t) {
    stopLoop();
    app.reset();
    auto cfg = std::make_unique<Config>(dataDir() + "/config.json");
    cfg->SetServer("http://127.0.0.1:1");
    cfg->SetToken("secret-token");
    app = NewApp(std::move(cfg), false, t);
  }
  static Timings fast() {
    Timings t;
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
    loop = std::thread([this] { app->updateLoop(ctx); });
  }
  void stopLoop() {
    if (loop.joinable()) {
      ctx->Cancel();
      loop.join();
    }
  }
  size_t failures() { return journalLinesWith("обновление не удалось").size(); }

  TempHome home;
  std::unique_ptr<App> app;
  ContextPtr ctx;
  std::thread loop;
  const Latest offer{"9.9.9", "00ff", 10};
};

TEST_F(UpdateAppTest, OfferCountsOnlyWhenNewerWithChecksum) {
  app->gotLatest({"9.9.9", "", 10});
  EXPECT_EQ(app->Status().NewVersion, "");
  app->gotLatest({version, "ab", 10});
  EXPECT_EQ(app->Status().NewVersion, "");
  app->gotLatest({"0.3.7", "ab", 10});
  EXPECT_EQ(app->Status().NewVersion, "0.3.7");
  app->gotLatest({});  // a "latest" without a descriptor clears the offer
  EXPECT_EQ(app->Status().NewVersion, "");
}

TEST_F(UpdateAppTest, GotLatestKicksAndReportsChange) {
  std::atomic<int> changes{0};
  app->onChange = [&] { changes++; };
  app->gotLatest(offer);
  EXPECT_TRUE(app->updKick.Pending());
  EXPECT_EQ(changes.load(), 1);
  app->gotLatest(offer);  // the kick queue holds one signal
  EXPECT_TRUE(app->updKick.TryTake());
  EXPECT_FALSE(app->updKick.TryTake());
}

TEST_F(UpdateAppTest, AutoReadyReasons) {
  bool window = false;
  app->windowOpen = [&] { return window; };
  const auto t0 = app->started;
  EXPECT_EQ(app->autoReady(t0 + 1s), std::make_pair(true, std::string()));

  window = true;
  // During the first windowGrace an open window does not hold an update back; strictly after.
  EXPECT_TRUE(app->autoReady(t0 + 60s).first);
  EXPECT_TRUE(app->autoReady(t0 + 120s).first);
  EXPECT_EQ(app->autoReady(t0 + 120s + 1ms), std::make_pair(false, std::string("окно открыто")));
  EXPECT_EQ(app->autoReady(t0 + 10min).second, "окно открыто");

  app->inflight = 1;
  EXPECT_EQ(app->autoReady(t0 + 10min).second, "агент работает");
  app->SetAutoUpdate(false);
  EXPECT_EQ(app->autoReady(t0 + 10min), std::make_pair(false, std::string("обновление вручную")));
  EXPECT_FALSE(app->Status().AutoUpdate);
}

TEST_F(UpdateAppTest, SetAutoUpdateSavesAndKicksOnlyWhenOn) {
  app->SetAutoUpdate(false);
  EXPECT_FALSE(app->updKick.Pending());
  auto reread = LoadConfig(dataDir() + "/config.json");
  EXPECT_TRUE(reread.config->NoUpdate());
  app->SetAutoUpdate(true);
  EXPECT_TRUE(app->updKick.Pending());
  EXPECT_FALSE(LoadConfig(dataDir() + "/config.json").config->NoUpdate());
}

TEST_F(UpdateAppTest, CanSelfUpdateOnlyFromInstalledBundle) {
  overrideExecutablePath(home.path() + "/bin/zelk");  // a bare executable
  EXPECT_FALSE(app->canSelfUpdate());
  testing::makeBundle(home.path() + "/Downloads", "dl");
  overrideExecutablePath(home.path() + "/Downloads/ZELK.app/Contents/MacOS/ZELK");
  EXPECT_FALSE(app->canSelfUpdate());  // a bundle, but not the installed one
  runFromInstalled();
  EXPECT_TRUE(app->canSelfUpdate());
}

TEST_F(UpdateAppTest, FailedAutomaticInstallIsJournaledAndNotRetried) {
  make(fast());
  runFromInstalled();
  startLoop();
  app->gotLatest(offer);
  ASSERT_TRUE(waitFor([&] { return failures() == 1; }));
  auto line = journalLinesWith("обновление не удалось")[0];
  EXPECT_NE(line.find("  ПК  обновление не удалось: "), std::string::npos) << line;
  EXPECT_EQ(line.find("secret-token"), std::string::npos) << "token in the journal: " << line;
  EXPECT_TRUE(waitFor([&] { return app->Status().Updating.empty(); }));
  EXPECT_EQ(app->Status().NewVersion, "");  // forgotten

  // Several ticks later: still one attempt.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(failures(), 1u);

  // The panel offers again: a new attempt.
  app->gotLatest(offer);
  EXPECT_TRUE(waitFor([&] { return failures() == 2; }));
}

TEST_F(UpdateAppTest, OfferArrivingDuringFailedAttemptIsKept) {
  make(fast());
  runFromInstalled();
  const Latest newer{"9.9.10", "", 0};  // does not count, so the loop leaves it alone
  std::atomic<bool> sent{false};
  app->onChange = [&] {
    if (!app->Status().Updating.empty() && !sent.exchange(true)) app->gotLatest(newer);
  };
  startLoop();
  app->gotLatest(offer);
  ASSERT_TRUE(waitFor([&] { return failures() == 1; }));
  stopLoop();
  MutexLock l(app->mu_);
  EXPECT_EQ(app->latest_, newer);
}

TEST_F(UpdateAppTest, ScheduleWaitsForReadiness) {
  make(fast());
  runFromInstalled();
  std::atomic<bool> window{false};
  app->windowOpen = [&] { return window.load(); };

  // Manual updates only: nothing happens until they are switched on again.
  app->SetAutoUpdate(false);
  startLoop();
  app->gotLatest(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 0u);
  app->SetAutoUpdate(true);
  ASSERT_TRUE(waitFor([&] { return failures() == 1; }));

  // An agent at work holds it back; the first tick after the request ends starts it.
  app->inflight = 1;
  app->gotLatest(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 1u);
  app->inflight = 0;
  ASSERT_TRUE(waitFor([&] { return failures() == 2; }));

  // Past the grace period an open window holds it back until the window closes (kick).
  window = true;
  ASSERT_TRUE(waitFor([&] { return Clock::now() - app->started > 500ms; }));
  app->gotLatest(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 2u);
  window = false;
  app->kickUpdate();
  EXPECT_TRUE(waitFor([&] { return failures() == 3; }));
}

TEST_F(UpdateAppTest, OpenWindowDoesNotHoldBackRightAfterStart) {
  Timings t = fast();
  t.windowGrace = 60s;
  make(t);
  runFromInstalled();
  app->windowOpen = [] { return true; };
  startLoop();
  app->gotLatest(offer);
  EXPECT_TRUE(waitFor([&] { return failures() == 1; }));
}

TEST_F(UpdateAppTest, NoAttemptOutsideInstalledCopy) {
  make(fast());
  overrideExecutablePath(home.path() + "/bin/zelk");
  startLoop();
  app->gotLatest(offer);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(failures(), 0u);
  EXPECT_EQ(app->Status().NewVersion, "9.9.9");  // still offered, only not installed here
}

TEST_F(UpdateAppTest, BusyUpdateLockMakesApplyANoOp) {
  runFromInstalled();
  app->updateLock_.Lock();
  std::atomic<int> changes{0};
  app->onChange = [&] { changes++; };
  auto r = app->applyUpdate(Context::Background(), offer);
  app->updateLock_.Unlock();
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(changes.load(), 0);
  EXPECT_EQ(app->Status().Updating, "");
  EXPECT_TRUE(testing::readText(installedBundle() + "/Contents/MacOS/ZELK").find("v1") !=
              std::string::npos);
}

// The link's side of the manual check, played by the test: a send function that records
// messages, and gotLatest for the panel's answer.
class CheckTest : public UpdateAppTest {
 protected:
  void SetUp() override {
    make(fast());
    MutexLock l(app->mu_);
    app->send_ = [this](const Json& m) -> Result<void> {
      std::lock_guard g(mu);
      sent.push_back(m);
      if (sendError) return Fail(*sendError);
      return {};
    };
  }
  size_t checks() {
    std::lock_guard g(mu);
    size_t n = 0;
    for (auto& m : sent) n += m == Json{{"t", "check"}};
    return n;
  }
  std::future<Result<std::string>> check(std::function<bool(const std::string&)> confirm = {},
                                         ContextPtr c = Context::Background()) {
    return std::async(std::launch::async,
                      [this, confirm, c] { return app->CheckUpdate(c, confirm); });
  }

  std::mutex mu;
  std::vector<Json> sent;
  std::optional<Error> sendError;
};

TEST_F(CheckTest, AnsweredUpToDate) {
  for (const Latest& answer : {Latest{}, Latest{version, "ab", 1}, Latest{"9.9.9", "", 1}}) {
    size_t before = checks();
    auto f = check();
    ASSERT_TRUE(waitFor([&] { return checks() == before + 1; }));
    app->gotLatest(answer);
    auto r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, std::string("Стоит последняя версия, ") + version + ".");
  }
}

TEST_F(CheckTest, LinkDownAndSendFailure) {
  SendFn keep;
  {
    MutexLock l(app->mu_);
    keep = std::exchange(app->send_, nullptr);
  }
  auto down = app->CheckUpdate(Context::Background(), {});
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().Text(), "нет связи с панелью");
  {
    MutexLock l(app->mu_);
    app->send_ = keep;
  }
  sendError = Error("write: broken pipe");
  auto r = app->CheckUpdate(Context::Background(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "write: broken pipe");
}

TEST_F(CheckTest, TimesOutThenLateAnswerOnlyRecorded) {
  auto start = Clock::now();
  auto r = app->CheckUpdate(Context::Background(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "панель не ответила");
  EXPECT_GE(Clock::now() - start, 300ms);
  {
    MutexLock l(app->mu_);
    EXPECT_EQ(app->checkCh_, nullptr);
  }
  app->updKick.TryTake();
  app->gotLatest(offer);  // late: recorded and kicks the task, nobody reports it
  EXPECT_EQ(app->Status().NewVersion, "9.9.9");
  EXPECT_TRUE(app->updKick.Pending());
}

TEST_F(CheckTest, SecondCheckSupersedesFirst) {
  auto first = check();
  ASSERT_TRUE(waitFor([&] { return checks() == 1; }));
  auto second = check();
  ASSERT_TRUE(waitFor([&] { return checks() == 2; }));
  app->gotLatest({});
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
  ASSERT_TRUE(waitFor([&] { return checks() == 1; }));
  c->Cancel();
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCanceled));
}

TEST_F(CheckTest, NewerOfferOutsideInstalledCopy) {
  overrideExecutablePath(home.path() + "/bin/zelk");
  auto f = check();
  ASSERT_TRUE(waitFor([&] { return checks() == 1; }));
  app->gotLatest(offer);
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "обновление ставится только у установленной программы");
}

TEST_F(CheckTest, ConfirmWhileAgentWorks) {
  runFromInstalled();
  app->inflight = 1;
  std::vector<std::string> asked;
  auto f = check([&](const std::string& v) {
    asked.push_back(v);
    return false;
  });
  ASSERT_TRUE(waitFor([&] { return checks() == 1; }));
  app->gotLatest(offer);
  auto r = f.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "");
  EXPECT_EQ(asked, std::vector<std::string>{"9.9.9"});
  EXPECT_EQ(app->Status().Updating, "");

  // Agreed (or nobody working): the installation runs and its error comes back.
  auto g = check([](const std::string&) { return true; });
  ASSERT_TRUE(waitFor([&] { return checks() == 2; }));
  app->gotLatest(offer);
  auto r2 = g.get();
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(app->Status().Updating, "");
  EXPECT_TRUE(journalLinesWith("обновление").empty());  // the menu road shows, not journals
}

}  // namespace
}  // namespace zelk

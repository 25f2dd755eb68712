// When the menu-bar run opens its window by itself: at the first greeting or once the wait
// for it has passed, whichever comes first, and only for a computer with a token that was
// not started for the tray. On GNUstep's AppKit under a private X display, with the window
// and the status item recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "objc/runtime.h"
#include "store/config.h"
#include "temp_home.h"
#include "ui/start_desktop.h"
#include "ui_support.h"
#include "wait_for.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

struct openingCase {
  const char* name;
  bool token;
  bool tray;
  Duration windowWait;
  bool greet;  // the first greeting's diagnostics are through at once
  bool opens;
};
void PrintTo(const openingCase& c, std::ostream* os) { *os << c.name; }

class WindowOpeningTest : public ::testing::TestWithParam<openingCase> {
 protected:
  int count(const std::string& call) {
    auto all = log.all();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }

  // The display first: GNUstep's own HOME comes before this test's.
  const id nsApp_ = testing::screen().nsApp;
  testing::TempHome home_;
  AutoreleasePool pool_;
  testing::CallLog log;
};

TEST_P(WindowOpeningTest, OpensByItself) {
  const openingCase& c = GetParam();
  ASSERT_NE(nsApp_, nil);
  Timings t;
  t.statusTick = 20ms;
  t.windowWait = c.windowWait;
  auto app = NewApp(LoadConfig("").config, false, t);
  if (c.token) app->config().SetToken("токен");
  app->diagDone = std::make_shared<Event>();
  auto sh = std::make_unique<testing::RecordingShell>(log, false);
  testing::RecordingShell* shell = sh.get();
  auto made = startCocoa(*app, testing::recordingRoles(log), std::move(sh));
  ASSERT_TRUE(made) << made.error().Text();
  std::unique_ptr<macUI> ui = std::move(*made);
  shell->ui = ui.get();
  ui->window = std::make_unique<testing::RecordingWindow>(log);

  std::thread driver([&] {
    if (c.greet) app->diagDone->Set();
    if (c.opens) {
      EXPECT_TRUE(testing::waitFor([&] { return count("openWindow ") > 0; }, 30s));
    } else {
      // The wait is long gone once the ticker, started alongside, has come round a few times.
      EXPECT_TRUE(testing::waitFor([&] { return count("syncColor") >= 5; }, 30s));
    }
    ui->later(testing::stopApp);
  });
  EXPECT_EQ(runMenuBar(*ui, {.tray = c.tray}), 0);
  driver.join();
  EXPECT_EQ(count("openWindow "), c.opens ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowOpeningTest,
    ::testing::Values(
        openingCase{"AfterTheWaitWithoutAGreeting", true, false, 20ms, false, true},
        openingCase{"AtTheGreetingBeforeTheWait", true, false, std::chrono::hours(1), true, true},
        openingCase{"NeverWithoutAToken", false, false, Duration::zero(), true, false},
        openingCase{"NeverForTheTray", true, true, Duration::zero(), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk

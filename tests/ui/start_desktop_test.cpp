// The desktop start-up without a display: the role a start takes, with bundle trees in a
// private HOME and the role functions and Cocoa stages replaced by recorders; the menu's
// commands that need no dialog; notifications through the script runner; the status images.
#include "ui/start_desktop.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "journal_lines.h"
#include "mac_standin.h"
#include "objc/runtime.h"
#include "platform/app_paths.h"
#include "platform/paths.h"
#include "store/config.h"
#include "test_files.h"
#include "menu/status_images.h"
#include "ui_support.h"
#include "update/update.h"
#include "update_support.h"

namespace zelk {
namespace {

using testing::CallLog;
using Lines = std::vector<std::string>;

class StartDesktopTest : public testing::MacStandinTest {
 protected:
  void SetUp() override {
    MacStandinTest::SetUp();
    app = NewApp(LoadConfig("").config, false, {});
  }
  void TearDown() override {
    overrideExecutablePath(std::nullopt);
    app.reset();
    MacStandinTest::TearDown();
  }

  // The arguments of every "open" run, one line per run.
  Lines opened() const {
    Lines out;
    for (const Json& c : Calls("open")) {
      std::string line;
      for (const Json& a : c["args"]) line += (line.empty() ? "" : " ") + a.get<std::string>();
      out.push_back(line);
    }
    return out;
  }

  AutoreleasePool pool_;
  CallLog log;
  std::unique_ptr<App> app;
};

// Where the running copy is.
enum class from { installed, elsewhere, noBundle };

struct roleCase {
  const char* name;
  DesktopStart start;
  from running = from::installed;
  bool installedExists = true;
  bool lockTaken = true;
  std::string installedVersion = {};
  Lines calls = {};
  int status = 0;
};

class RoleTest : public StartDesktopTest, public ::testing::WithParamInterface<roleCase> {};

TEST_P(RoleTest, TakesItsRoleInTheFixedOrder) {
  const roleCase& c = GetParam();
  if (c.installedExists) testing::makeBundle(homeApps(), "installed");
  if (c.running == from::installed) {
    overrideExecutablePath(installedBundle() + "/Contents/MacOS/ZELK");
  } else if (c.running == from::elsewhere) {
    overrideExecutablePath(testing::makeBundle(home_ + "/Downloads", "new") +
                           "/Contents/MacOS/ZELK");
  } else {
    overrideExecutablePath(home_ + "/bin/zelk");
  }

  // The stand-in's runs of "open" go into the log in their place among the calls.
  size_t opens = 0;
  auto flushOpens = [this, &opens] {
    Lines all = opened();
    for (; opens < all.size(); opens++) log.add("open " + all[opens]);
  };
  DesktopSteps steps;
  Roles& r = steps.roles;
  auto call = [this, flushOpens](std::string line) {
    flushOpens();
    log.add(std::move(line));
  };
  r.uninstallMac = [=] { call("uninstallMac"); };
  r.watchCrash = [=](App&, int64_t pid) { call("watchCrash " + std::to_string(pid)); };
  r.logStderr = [=] { call("logStderr"); };
  r.singleInstance = [=, &c](bool updated, const Timings&) {
    call(std::string("singleInstance ") + (updated ? "true" : "false"));
    return c.lockTaken;
  };
  r.showRunning = [=](DesktopUI&, const std::string& section, const Timings&) {
    call("showRunning '" + section + "'");
  };
  r.quitAfter = [=](DesktopUI&, const Timings&) { call("quitAfter"); };
  r.installedVersion = [=, &c] {
    call("installedVersion");
    return c.installedVersion;
  };
  r.install = [=](DesktopUI&, bool noAsk, const Timings&) {
    call(std::string("install ") + (noAsk ? "without asking" : "asking"));
  };
  r.lastStep = [=] {
    call("lastStep");
    return std::string();
  };
  steps.startCocoa = [this](App& a, const Roles& roles) -> Result<std::unique_ptr<macUI>> {
    log.add("cocoa");
    return std::make_unique<macUI>(a, nil, roles,
                                   std::make_unique<testing::RecordingShell>(log, false));
  };
  steps.runMenuBar = [this](macUI&, const DesktopStart&) {
    log.add("menuBar");
    return 0;
  };

  EXPECT_EQ(runDesktop(*app, c.start, steps), c.status);
  flushOpens();
  Lines calls = log.take();
  Lines want = c.calls;
  for (auto& line : want) {
    if (line == "open $INSTALLED") line = "open " + installedBundle();
  }
  EXPECT_EQ(calls, want);
}

const std::string kNewer = "9.0.0", kOlder = "0.0.1";

INSTANTIATE_TEST_SUITE_P(
    Roles, RoleTest,
    ::testing::Values(
        roleCase{
            .name = "Remover", .start = {.uninstall = true, .watch = 7}, .calls = {"uninstallMac"}},
        roleCase{.name = "Watcher", .start = {.watch = 4242}, .calls = {"watchCrash 4242"}},
        roleCase{.name = "MenuBar",
                 .start = {},
                 .calls = {"logStderr", "cocoa", "singleInstance false", "lastStep", "menuBar"}},
        roleCase{.name = "MenuBarAfterAnUpdate",
                 .start = {.updated = true},
                 .calls = {"logStderr", "cocoa", "singleInstance true", "lastStep", "menuBar"}},
        roleCase{.name = "MenuBarOutsideAnyBundle",
                 .start = {},
                 .running = from::noBundle,
                 .installedExists = false,
                 .calls = {"logStderr", "cocoa", "singleInstance false", "lastStep", "menuBar"}},
        roleCase{
            .name = "SecondCopy",
            .start = {},
            .lockTaken = false,
            .calls = {"logStderr", "cocoa", "singleInstance false", "showRunning ''", "quitAfter"}},
        roleCase{
            .name = "InstallerWithNothingInstalled",
            .start = {},
            .running = from::elsewhere,
            .installedExists = false,
            .calls = {"logStderr", "cocoa", "installedVersion", "install asking", "quitAfter"}},
        roleCase{.name = "InstallerOverAnOlderCopy",
                 .start = {.install = true},
                 .running = from::elsewhere,
                 .installedVersion = kOlder,
                 .calls = {"logStderr", "cocoa", "installedVersion", "install without asking",
                           "quitAfter"}},
        roleCase{.name = "LauncherOfTheSameVersion",
                 .start = {.install = true},
                 .running = from::elsewhere,
                 .installedVersion = version,
                 .calls = {"logStderr", "cocoa", "installedVersion", "open $INSTALLED",
                           "showRunning ''", "quitAfter"}},
        roleCase{.name = "LauncherOfANewerCopy",
                 .start = {},
                 .running = from::elsewhere,
                 .installedVersion = kNewer,
                 .calls = {"logStderr", "cocoa", "installedVersion", "open $INSTALLED",
                           "showRunning ''", "quitAfter"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartDesktopTest, WithoutCocoaTheStartEndsWithStatusOne) {
  DesktopSteps steps;
  steps.roles.logStderr = [] {};
  steps.startCocoa = [](App&, const Roles&) -> Result<std::unique_ptr<macUI>> {
    return Fail("нет такого файла");
  };
  steps.runMenuBar = [this](macUI&, const DesktopStart&) {
    log.add("menuBar");
    return 0;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runDesktop(*app, {}, steps), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cocoa: нет такого файла\n");
  EXPECT_EQ(log.take(), Lines{});
}

// The window step record left by the previous run: the same version stopped while opening
// its window, so this run uses the browser; and the diagnostics carry the step read at start.
TEST_F(StartDesktopTest, TheStepRecordOfThisVersionTurnsTheWebViewOff) {
  overrideExecutablePath(home_ + "/bin/zelk");
  for (auto [step, noWeb] :
       {std::pair{std::string(version) + " панель грузится", true},
        std::pair{std::string("0.0.1 панель грузится"), false},
        std::pair{std::string(version) + "панель", false}, std::pair{std::string(), false}}) {
    SCOPED_TRACE(step);
    DesktopSteps steps;
    steps.roles = testing::recordingRoles(log);
    steps.roles.logStderr = [] {};
    steps.roles.singleInstance = [](bool, const Timings&) { return true; };
    steps.roles.lastStep = [step] { return step; };
    steps.roles.collectDiag = [](const std::string& s) { return "отчёт: " + s; };
    steps.startCocoa = [](App& a, const Roles& roles) -> Result<std::unique_ptr<macUI>> {
      return std::make_unique<macUI>(a, nil, roles, appKitShell());
    };
    bool seen = false;
    steps.runMenuBar = [&](macUI& ui, const DesktopStart&) {
      seen = true;
      EXPECT_EQ(ui.noWeb, noWeb);
      EXPECT_EQ(app->diag(), "отчёт: " + step);
      EXPECT_NE(app->diagDone, nullptr);
      return 0;
    };
    EXPECT_EQ(runDesktop(*app, {}, steps), 0);
    EXPECT_TRUE(seen);
  }
}

// The commands of the status menu that ask nothing, over a recording application object.
TEST_F(StartDesktopTest, MenuCommandsByTag) {
  id fakeApp = testing::recordingObject(log, {"terminate:", "setDelegate:", "delegate"});
  auto shell = std::make_unique<testing::RecordingShell>(log, false);
  macUI ui(*app, fakeApp, testing::recordingRoles(log), std::move(shell));
  ui.window = std::make_unique<testing::RecordingWindow>(log);
  ui.publish();
  ASSERT_TRUE(ui.makeTarget());
  EXPECT_EQ(log.take(), Lines{"setDelegate: <ZELKMenuTarget>"});

  // The journal opens in the default text editor; before any entry it is made with its header.
  ui.click(6);
  std::string journal = dataDir() + "/actions.log";
  EXPECT_EQ(opened(), Lines{"-t " + journal});
  EXPECT_EQ(testing::readText(journal), std::string(kJournalHeader) + "\r\n");

  app->config().SetToken("токен");
  app->config().SetAccess(true);
  app->config().SetAsked(true);
  struct row {
    NSInteger tag;
    Lines calls;
  };
  for (const row& r : std::initializer_list<row>{
           {1, {"openWindow "}},
           {3, {"setAutostart true"}},
           {3, {"setAutostart false"}},
           {20, {"zoom 20"}},
           {21, {"zoom 21"}},
           {22, {"zoom 22"}},
           {8, {"terminate: nil"}},
           {99, {}},
           {0, {}},
       }) {
    SCOPED_TRACE(r.tag);
    ui.click(r.tag);
    EXPECT_EQ(log.take(), r.calls);
  }

  // Automatic updates switch over, and are saved.
  ui.click(4);
  EXPECT_TRUE(app->config().NoUpdate());
  ui.click(4);
  EXPECT_FALSE(LoadConfig("").config->NoUpdate());

  // The access switch: off at once, and on again without a question once it was accepted.
  ui.click(2);
  EXPECT_FALSE(app->config().Access());
  ui.click(2);
  EXPECT_TRUE(app->config().Access());

  // Pairing again forgets the token.
  ui.click(7);
  EXPECT_TRUE(app->config().Token().empty());
  EXPECT_EQ(log.take(), Lines{});
}

TEST_F(StartDesktopTest, NoticesBecomeSystemNotifications) {
  auto shell = std::make_unique<testing::RecordingShell>(log, false);
  macUI ui(*app, nil, testing::recordingRoles(log), std::move(shell));
  Notice n;
  n.Kind = "chat";
  n.Title = "Готово «отчёт»";
  n.Body = "Агент закончил\nвсё";
  n.Hash = "#/c";
  ui.notify(n);
  EXPECT_EQ(Bridge("notify"),
            (std::vector<Json>{
                Json{{"fn", "currentApplication"}, {"args", Json::array()}},
                Json{{"fn", "includeStandardAdditions"}, {"args", {true}}},
                Json{{"fn", "displayNotification"},
                     {"args", {"Агент закончил\nвсё", {{"withTitle", "Готово «отчёт»"}}}}}}));
  EXPECT_EQ(testing::journalEntries(), Lines{});

  SetScenario({{"jxa", {{"notify", {{"fail", "execution error: нельзя (-1743)"}}}}}});
  n.Title = "Т";
  ui.notify(n);
  EXPECT_EQ(testing::journalEntries(),
            Lines{"панель  уведомление не показано: execution error: нельзя (-1743)"});
}

// The pictures: 36 by 36 pixels; "off" faint, "on" opaque, "busy" the opaque mark with a dot
// in the top-right corner and a clear gap around it. As the platform decodes them.
TEST_F(StartDesktopTest, TheStatusImages) {
  auto alpha = [](id rep, NSInteger x, NSInteger y) {
    return send<double>(send<id>(rep, "colorAtX:y:", x, y), "alphaComponent");
  };
  std::map<std::string, id> reps;
  for (const char* name : {"off", "on", "busy"}) {
    SCOPED_TRACE(name);
    auto png = statusImage(name);
    ASSERT_FALSE(png.empty());
    id data = send<id>(cls("NSData"), "dataWithBytes:length:", static_cast<const void*>(png.data()),
                       static_cast<NSUInteger>(png.size()));
    id rep = send<id>(cls("NSBitmapImageRep"), "imageRepWithData:", data);
    ASSERT_NE(rep, nil);
    EXPECT_EQ(send<NSInteger>(rep, "pixelsWide"), 36);
    EXPECT_EQ(send<NSInteger>(rep, "pixelsHigh"), 36);
    EXPECT_TRUE(send<BOOL>(rep, "hasAlpha"));
    reps[name] = rep;
  }
  EXPECT_TRUE(statusImage("dark").empty());

  double offMax = 0, onMax = 0;
  int onSame = 0, onPixels = 0;
  for (NSInteger y = 0; y < 36; ++y) {
    for (NSInteger x = 0; x < 36; ++x) {
      offMax = std::max(offMax, alpha(reps["off"], x, y));
      double on = alpha(reps["on"], x, y);
      onMax = std::max(onMax, on);
      // "off" is "on" at reduced opacity, pixel for pixel.
      EXPECT_NEAR(alpha(reps["off"], x, y), on * 115 / 255, 1.0 / 255) << x << "," << y;
      // Away from the dot, "busy" is "on".
      if (x < 18 || y > 18) {
        ++onPixels;
        onSame += alpha(reps["busy"], x, y) == on;
      }
    }
  }
  EXPECT_LE(offMax, 120.0 / 255);
  EXPECT_GT(offMax, 0);
  EXPECT_EQ(onMax, 1.0);
  EXPECT_EQ(onSame, onPixels);
  // The dot: opaque at its centre (top-right, about a third of the width), clear in the gap
  // where the mark's top bar runs towards it, the mark opaque again beyond the gap.
  EXPECT_EQ(alpha(reps["busy"], 30, 6), 1.0);
  EXPECT_EQ(alpha(reps["busy"], 35, 6), 1.0);
  EXPECT_EQ(alpha(reps["busy"], 30, 0), 1.0);
  EXPECT_EQ(alpha(reps["on"], 23, 9), 1.0);
  EXPECT_EQ(alpha(reps["busy"], 23, 9), 0.0);
  EXPECT_EQ(alpha(reps["busy"], 18, 9), 1.0);

  // nsImage shows them at 18 by 18 points.
  id image = nsImage(statusImage("on"));
  ASSERT_NE(image, nil);
  EXPECT_EQ(send<nsSize>(image, "size"), (nsSize{18, 18}));
  send<void>(image, "release");
  EXPECT_EQ(nsImage({}), nil);
}

}  // namespace
}  // namespace zelk

// The program's own setup in a private HOME: the launch agent file byte for byte and as
// Python's plistlib reads it, autostart on and off, the removal into the Trash, the
// installed version, and the installation of a fake bundle tree with its dialogs, with
// "open" at the stand-in that records its calls.
#include "update/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "base/json.h"
#include "link_support.h"
#include "mac_standin.h"
#include "platform/app_paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "recording_ui.h"
#include "scoped_env.h"
#include "temp_home.h"
#include "test_files.h"
#include "update/instance.h"
#include "update/update.h"
#include "update_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::makeBundle;
using testing::readText;
using testing::RecordingUI;
using testing::TempHome;
using testing::writeText;
using namespace std::chrono_literals;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    saved_ = platform();
    platform().open = ZELK_STANDIN_DIR "/open";
    env_.Set("ZELK_STANDIN_LOG", log_);
    env_.Set("ZELK_STANDIN_SCENARIO", home.path() + "/scenario.json");
  }
  void TearDown() override {
    platform() = saved_;
    overrideExecutablePath(std::nullopt);
    env_.Restore();
  }
  std::vector<Json> opens() const { return testing::standinCalls(log_, "open"); }
  // The names in a folder, sorted; none when it cannot be read.
  static std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempHome home;
  const std::string installed = home.path() + "/Applications/ZELK.app";

 private:
  const std::string log_ = home.path() + "/calls.log";
  Platform saved_;
  testing::ScopedEnv env_;
};

// ---- the launch agent

// The file as launchd reads it, each key with its value on one line after one tab.
std::string expectedAgent(const std::string& exe) {
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key><string>zelkapp.mac</string>
	<key>ProgramArguments</key><array><string>)";
  const std::string rest = R"(</string><string>--tray</string></array>
	<key>RunAtLoad</key><true/>
	<key>LimitLoadToSessionType</key><string>Aqua</string>
	<key>ProcessType</key><string>Interactive</string>
</dict>
</plist>
)";
  // The path goes in without XML escaping, so this fits only homes whose names have no "&" or "<".
  // Names with those are tested through plistlib below.
  return head + exe + rest;
}

TEST_F(SetupTest, LaunchAgentByteForByte) {
  ASSERT_TRUE(setAutostart(true).has_value());
  EXPECT_EQ(agentPlist(), home.path() + "/Library/LaunchAgents/zelkapp.mac.plist");
  EXPECT_EQ(readText(agentPlist()), expectedAgent(installed + "/Contents/MacOS/ZELK"));
  // The modes follow from the umask of 022 that SetUp sets; under a caller's stricter umask such
  // as 077 they could come out differently.
  EXPECT_EQ(testing::modeOf(agentPlist()), 0644);
  EXPECT_EQ(testing::modeOf(home.path() + "/Library/LaunchAgents"), 0755);
}

// A home folder may be named with anything; launchd must still read the file. plistlib
// refuses a bare "&" or "<" the way launchd does.
TEST_F(SetupTest, LaunchAgentReadsBackForAnyHomeName) {
  for (const std::string name : {"Мой дом", "Tom & Jerry", "a <b> c", "x&amp;y"}) {
    const std::string h = home.path() + "/" + name;
    testing::ScopedEnv homeEnv("HOME", h);
    ASSERT_TRUE(setAutostart(true).has_value()) << name;
    const std::string exe = h + "/Applications/ZELK.app/Contents/MacOS/ZELK";
    auto r = RunProcess(nullptr, {.argv = {"/usr/bin/python3", "-c",
                                           "import json, plistlib, sys\n"
                                           "with open(sys.argv[1], 'rb') as f:\n"
                                           "  print(json.dumps(plistlib.load(f)))\n",
                                           agentPlist()}});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_TRUE(r->Ok()) << name << ": " << r->err;
    Json want = {{"Label", "zelkapp.mac"},
                 {"ProgramArguments", {exe, "--tray"}},
                 {"RunAtLoad", true},
                 {"LimitLoadToSessionType", "Aqua"},
                 {"ProcessType", "Interactive"}};
    EXPECT_EQ(ParseJson(r->out).value_or(Json()), want) << name;  // keys in this order too
  }
}

TEST_F(SetupTest, AutostartOnOffOn) {
  EXPECT_FALSE(autostartOn());
  ASSERT_TRUE(setAutostart(true).has_value());
  EXPECT_TRUE(autostartOn());
  // Kept to show that switching off and on again writes the very same bytes.
  const std::string first = readText(agentPlist());
  ASSERT_TRUE(setAutostart(false).has_value());
  EXPECT_FALSE(autostartOn());
  EXPECT_FALSE(exists(agentPlist()));
  EXPECT_TRUE(setAutostart(false).has_value());  // already off
  ASSERT_TRUE(setAutostart(true).has_value());
  EXPECT_TRUE(autostartOn());
  EXPECT_EQ(readText(agentPlist()), first);
}

TEST_F(SetupTest, AutostartFailuresAreReturned) {
  // A regular file named Library makes it impossible to create Library/LaunchAgents below it, so
  // the write must fail, and the error has to name the path.
  writeText(home.path() + "/Library", "a file where the folder goes");
  auto on = setAutostart(true);
  ASSERT_FALSE(on.has_value());
  EXPECT_NE(on.error().Text().find("Library"), std::string::npos) << on.error().Text();
  EXPECT_FALSE(autostartOn());
  fs::remove(home.path() + "/Library");
  // The agent path becomes a folder with a file in it. A plain remove refuses a folder that is not
  // empty, so switching off must report an error, unlike the case where the file is simply absent.
  writeText(agentPlist() + "/inside", "a folder where the file goes");
  EXPECT_FALSE(setAutostart(false).has_value());
}

// ---- removal

TEST_F(SetupTest, RemovalMovesTheBundleToTheTrash) {
  makeBundle(home.path() + "/Applications", "installed");
  fs::create_directories(home.path() + "/.Trash");
  ASSERT_TRUE(setAutostart(true).has_value());
  writeText(dataDir() + "/config.json", "{}");
  // The name in the Trash carries the time in seconds, so the clock is read on both sides of the
  // call. If it ticks from 100 to 101 meanwhile, either number is accepted.
  const long long before = std::time(nullptr);
  uninstallMac();
  const long long after = std::time(nullptr);
  EXPECT_FALSE(exists(installed));
  EXPECT_FALSE(autostartOn());
  auto trash = names(home.path() + "/.Trash");
  ASSERT_EQ(trash.size(), 1u);
  long long secs = -1;
  ASSERT_EQ(std::sscanf(trash[0].c_str(), "ZELK-%lld.app", &secs), 1) << trash[0];
  // sscanf already returns 1 once the number is read, whatever follows it. Rebuilding the name
  // checks the ".app" ending and rules out extra characters.
  EXPECT_EQ(trash[0], "ZELK-" + std::to_string(secs) + ".app");
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  // The marker text shows that the bundle itself was moved, not just that an entry of that name
  // was made.
  EXPECT_NE(
      readText(home.path() + "/.Trash/" + trash[0] + "/Contents/MacOS/ZELK").find("installed"),
      std::string::npos);
  EXPECT_EQ(readText(dataDir() + "/config.json"), "{}");  // the settings stay

  uninstallMac();  // nothing left to move
  EXPECT_EQ(names(home.path() + "/.Trash"), trash);
  EXPECT_FALSE(autostartOn());
}

// ---- the installed version

TEST_F(SetupTest, InstalledVersionTable) {
  const std::string plist = installed + "/Contents/Info.plist";
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::string want;
  } cases[] = {
      {"line break and spaces",
       "<dict>\n\t<key>CFBundleShortVersionString</key>\n    <string>0.3.5</string>\n", "0.3.5"},
      {"same line", "<key>CFBundleShortVersionString</key><string>1.2</string>", "1.2"},
      {"CR LF and tabs", "<key>CFBundleShortVersionString</key>\r\n\t\t<string>0.4.0</string>",
       "0.4.0"},
      {"the first of two",
       "<key>CFBundleShortVersionString</key><string>1</string>"
       "<key>CFBundleShortVersionString</key><string>2</string>",
       "1"},
      {"another key", "<key>CFBundleVersion</key><string>36</string>", ""},
      {"empty string", "<key>CFBundleShortVersionString</key><string></string>", ""},
      {"something between", "<key>CFBundleShortVersionString</key> x <string>1</string>", ""},
      {"binary property list", std::string("bplist00\xd1\x01\x02_\x10\x1a", 15), ""},
      {"no file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Each case starts without a bundle, so "no file" cannot pick up the plist of the case before
    // it.
    fs::remove_all(installed);
    if (c.content) writeText(plist, *c.content);
    EXPECT_EQ(installedVersion(), c.want) << c.name;
  }
  fs::remove_all(installed);
  // Info.plist itself becomes a folder here, so the path exists but reading it as a file fails;
  // the answer is the same empty string as for a missing file.
  fs::create_directories(plist);  // there, but not readable as a file
  EXPECT_EQ(installedVersion(), "");
}

// ---- installation

class InstallTest : public SetupTest {
 protected:
  void SetUp() override {
    // The base comes first: it saves the platform and sets the umask before any bundle is made.
    SetupTest::SetUp();
    running = makeBundle(home.path() + "/Downloads", "new");
    makeBundle(home.path() + "/Applications", "old");
    // The program appears to run from the bundle in Downloads, which makes that one the source of
    // the installation. The markers "new" and "old" then tell which bundle sits in Applications.
    overrideExecutablePath(running + "/Contents/MacOS/ZELK");
  }
  std::string installedMarker() const { return readText(installed + "/Contents/MacOS/ZELK"); }
  // The bundles a swap put aside in the data directory.
  std::vector<std::string> asideBundles() const { return names(dataDir()); }

  std::string running;
  RecordingUI ui;
  // Waiting 60s at 10ms a retry leaves room for about 6000 tries, so a slow machine doesn't fail
  // the test, while a copy that quits is noticed quickly.
  Timings t = [] {
    Timings t;
    t.stopRetry = 10ms;
    t.stopWait = 60s;
    return t;
  }();
};

const char kAskText[] =
    "ZELK встанет в папку «Программы» вашей учётной записи (~/Applications) и будет "
    "запускаться при входе в систему. Значок появится в строке меню справа вверху.";

TEST_F(InstallTest, CancelledChangesNothing) {
  // Answers are button indexes: 1 is "Отмена" in the list checked below, 0 is "Установить".
  ui.answers = {1};
  install(ui, false, t);
  ASSERT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(ui.alerts[0].title, "Установить ZELK?");
  EXPECT_EQ(ui.alerts[0].text, kAskText);
  EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"Установить", "Отмена"}));
  EXPECT_NE(installedMarker().find("old"), std::string::npos);
  EXPECT_FALSE(autostartOn());
  EXPECT_TRUE(opens().empty());
  EXPECT_TRUE(ui.posts.empty());
  // No partly copied bundle may stay beside the installed one.
  EXPECT_FALSE(exists(installed + ".new"));
}

TEST_F(InstallTest, AcceptedInstallsAndLaunches) {
  // The rounds share one HOME: the first replaces "old" with "new", the second replaces "new" with
  // another "new". The marker can't show the second swap, so the counts after the loop do.
  for (bool quietly : {false, true}) {
    SCOPED_TRACE(quietly ? "quietly" : "asked");
    // Hides the fixture's ui, so that alerts and posts are counted afresh in each round.
    RecordingUI ui;
    ui.answers = {0};
    install(ui, quietly, t);
    EXPECT_EQ(ui.alerts.size(), quietly ? 0u : 1u);  // only the question, no failure
    EXPECT_NE(installedMarker().find("new"), std::string::npos);
    EXPECT_EQ(readText(installed + "/Contents/Resources/icon.txt"), "icon new");
    EXPECT_TRUE(autostartOn());
    EXPECT_EQ(readText(agentPlist()), expectedAgent(installed + "/Contents/MacOS/ZELK"));
    ASSERT_FALSE(opens().empty());
    // "-n" makes open start a new instance, and what follows "--args" goes to the program. The
    // last call is the one of this round, as the log keeps the earlier ones.
    EXPECT_EQ(opens().back()["args"], Json::array({"-n", installed, "--args", "--updated"}));
    EXPECT_TRUE(ui.posts.empty());  // no copy ran
  }
  // The first swap put the old bundle aside, the second the first one's.
  auto aside = asideBundles();
  // Only names with the "old-" prefix count, since the data directory can hold other files, such
  // as the lock.
  ASSERT_EQ(std::count_if(aside.begin(), aside.end(),
                          [](const std::string& n) { return n.starts_with("old-"); }),
            2);
  EXPECT_EQ(opens().size(), 2u);
}

TEST_F(InstallTest, RunningCopyQuitsFirst) {
  testing::Agent copy(home.path(), {"hold"}, {}, ZELK_HELPER_DIR "/instance_child", true);
  ASSERT_EQ(copy.WaitLine("", 20s).value_or("(nothing)"), "locked");
  ui.relayFd = copy.Input();
  install(ui, true, t);
  EXPECT_EQ(ui.posts, (std::vector<testing::PostCall>{{kQuitNote, std::nullopt}}));
  auto status = copy.WaitStatus(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_NE(installedMarker().find("new"), std::string::npos);
  EXPECT_EQ(opens().size(), 1u);
}

TEST_F(InstallTest, CopyFailureIsShown) {
  overrideExecutablePath(home.path() + "/bin/zelk");  // not inside a bundle
  install(ui, true, t);
  // Quiet mode drops the question but not the failure, so the one alert here is the error.
  ASSERT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(ui.alerts[0].title, "Установить не получилось");
  EXPECT_EQ(ui.alerts[0].text, "программа запущена не из ZELK.app");
  EXPECT_EQ(ui.alerts[0].buttons, std::vector<std::string>{"OK"});
  // The failure comes before anything is changed: the old bundle, autostart and the launch log are
  // as they were.
  EXPECT_NE(installedMarker().find("old"), std::string::npos);
  EXPECT_FALSE(autostartOn());
  EXPECT_TRUE(opens().empty());
}

TEST_F(InstallTest, LaunchFailureIsShown) {
  writeText(home.path() + "/scenario.json",
            R"({"open": {"fail": "LSOpenURLsWithRole() failed", "code": 1}})");
  install(ui, true, t);
  ASSERT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(ui.alerts[0].title, "ZELK установлен, но не запустился");
  // The alert carries the exit status from the scenario's code 1, not the message that open failed
  // with.
  EXPECT_EQ(ui.alerts[0].text, "Откройте его из папки ~/Applications: exit status 1");
  EXPECT_EQ(ui.alerts[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_NE(installedMarker().find("new"), std::string::npos);  // installed all the same
  EXPECT_TRUE(autostartOn());
}

}  // namespace
}  // namespace zelk

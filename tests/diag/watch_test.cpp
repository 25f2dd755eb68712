// The crash watchdog for real: tests/app/crash_child.cpp records a window step, starts its
// watcher (itself with "--watch <pid>") and dies, or ends normally; the watcher reports to
// the development panel and runs "open" at the stand-in, which records its calls. This test
// process is the subreaper of the watcher, so it learns when the watcher has ended: Linux
// only, as macOS has no subreapers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <filesystem>

#include "base/files.h"
#include "base/version.h"
#include "devpanel.h"
#include "diag/diag.h"
#include "diag_fixture.h"
#include "link_support.h"
#include "mac_standin.h"
#include "platform/app_paths.h"
#include "temp_home.h"
#include "test_files.h"
#include "update_support.h"
#include "wait_for.h"

namespace zelk {
namespace {

using testing::exists;
using testing::kV;
using testing::readText;
using testing::writeText;
using namespace std::chrono_literals;

const char kToken[] = "watched-pc";
const char kChild[] = ZELK_HELPER_DIR "/crash_child";

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__linux__)
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#else
    GTEST_SKIP() << "needs a subreaper (Linux)";
#endif
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    panel = std::move(*p);
    panel->AddToken(kToken);
    // The settings the watcher reads: this panel and the token.
    app = testing::makeApp(panel->Url(), testing::fastTimings(), false, kToken);
    ASSERT_TRUE(mkdirAll(installed, 0755).has_value());
  }

  // Runs the application (`program`) until it ends ("segv", "up" or "exit"), then waits for
  // its watcher; answers the application's wait status.
  int run(const std::string& step, const std::string& err, const std::string& end,
          const std::string& program = kChild) {
    testing::Agent a(home.path(), {"run", step, err, end},
                     {"ZELK_STANDIN_LOG=" + log, "ZELK_STANDIN_SCENARIO=" + home.path() + "/none"},
                     program);
    auto status = a.WaitStatus(30s);
    EXPECT_TRUE(status.has_value());
    // Orphaned, the watcher is this process's child; it is done once no child is left.
    EXPECT_TRUE(testing::waitFor(
        [] {
          int st;
          return ::waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
        },
        60s));
    return status.value_or(-1);
  }
  std::vector<Json> opens() const {
    std::vector<Json> out;
    for (const auto& c : testing::standinCalls(log, "open")) out.push_back(c["args"]);
    return out;
  }
  // What the browser and the restart are asked to open after a crash.
  std::vector<Json> crashOpens() const {
    return {Json::array({panel->Url() + "/"}), Json::array({"-n", installed, "--args", "--tray"})};
  }

  testing::TempHome home;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<App> app;
  const std::string installed = home.path() + "/Applications/ZELK.app";
  const std::string log = home.path() + "/calls.log";
};

TEST_F(WatchTest, CrashWhileThePanelLoads) {
  const std::string err = "WebContent: процесс не отвечает\n";
  int status = run("панель грузится", err, "segv");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;

  auto diags = panel->Diags();
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].version, version);
  EXPECT_EQ(diags[0].text,
            "окно не открылось, последний шаг: " + kV + "панель грузится\n\nвывод ошибок:\n" + err);
  EXPECT_EQ(diags[0].token, kToken);
  EXPECT_EQ(opens(), crashOpens());
  // Reported: recorded as such, and the record stays for the next start to use the browser.
  EXPECT_EQ(readText(stepSentPath()), kV + "панель грузится");
  EXPECT_EQ(readText(dataDir() + "/stderr.sent.log"), err);
  EXPECT_FALSE(exists(stderrPath()));
  EXPECT_EQ(lastStep(), kV + "панель грузится");
  EXPECT_EQ(collectDiag(lastStep()), "");  // the next start sends no step
}

TEST_F(WatchTest, CrashAfterTheWindowOpened) {
  const std::string err = "fatal error: unexpectedly found nil\n";
  int status = run("окно", err, "up");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  auto d = panel->WaitDiag(0s);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->text, "ZELK упал после открытия окна\n\nвывод ошибок:\n" + err);
  EXPECT_EQ(opens(), crashOpens());
  // The next start of this version opens the panel in the browser.
  EXPECT_EQ(lastStep(), kV + "упал после открытия окна");
  EXPECT_EQ(readText(stepSentPath()), kV + "упал после открытия окна");
}

TEST_F(WatchTest, NormalEndReportsNothing) {
  int status = run("загрузка панели", "обычный вывод без сбоев\n", "exit");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(panel->Diags().empty());
  EXPECT_TRUE(opens().empty());
  EXPECT_FALSE(exists(stepSentPath()));
  EXPECT_EQ(readText(stderrPath()), "обычный вывод без сбоев\n");
}

// A record another version left (an update came since) says nothing about this run: without
// a marker in the error output the end was normal, and with one the crash happened with the
// window up.
TEST_F(WatchTest, AnotherVersionsRecordIsIgnored) {
  writeText(stepPath(), "0.0.1 панель грузится");
  run("-", "обычный вывод\n", "segv");
  EXPECT_TRUE(panel->Diags().empty());
  EXPECT_TRUE(opens().empty());
  EXPECT_EQ(readText(stepPath()), "0.0.1 панель грузится");

  const std::string err = "fatal: поток WebKit\n";
  run("-", err, "segv");
  auto d = panel->WaitDiag(0s);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->text, "ZELK упал после открытия окна\n\nвывод ошибок:\n" + err);
  EXPECT_EQ(lastStep(), kV + "упал после открытия окна");
  EXPECT_EQ(opens(), crashOpens());
}

// Nothing installed: the watcher starts again the bundle it runs from, and without one it
// only opens the browser.
TEST_F(WatchTest, NothingInstalledRestartsTheRunningBundle) {
  std::filesystem::remove_all(installed);
  const std::string bundle = home.path() + "/Downloads/ZELK.app";
  const std::string exe = bundle + "/Contents/MacOS/ZELK";
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  std::filesystem::copy_file(kChild, exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  const struct {
    std::string program;
    std::vector<Json> opens;
  } cases[] = {
      {exe,
       {Json::array({panel->Url() + "/"}),
        Json::array({"-n", std::filesystem::canonical(bundle).string(), "--args", "--tray"})}},
      {kChild, {Json::array({panel->Url() + "/"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::filesystem::remove(log);
    run("панель грузится", "", "segv", c.program);
    EXPECT_EQ(opens(), c.opens);
  }
}

// The panel refuses the report: everything stays, and the next start brings it over the
// link, once.
TEST_F(WatchTest, UnsentReportGoesOverTheLinkAtTheNextStart) {
  panel->SetDiagStatus(500);
  const std::string err = "SIGSEGV в потоке WebKit\n";
  run("панель грузится", err, "segv");
  EXPECT_EQ(panel->Diags().size(), 1u);  // tried
  EXPECT_FALSE(exists(stepSentPath()));
  EXPECT_EQ(readText(stderrPath()), err);
  EXPECT_EQ(opens(), crashOpens());  // browser and restart all the same

  // The next start: its error output captured anew, the record read, the link up.
  testing::Agent next(home.path(), {"log", ""}, {}, ZELK_HELPER_DIR "/crash_child");
  ASSERT_TRUE(next.WaitStatus(20s).has_value());
  const std::string step = lastStep();
  app->diag = [step] { return collectDiag(step); };
  app->diagDone = std::make_shared<Event>();
  testing::Running running(*app);
  auto msg = panel->WaitMessage("diag", 20s);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->msg["version"], version);
  EXPECT_EQ(msg->msg["text"], "окно не открылось, последний шаг: " + kV +
                                  "панель грузится\n\nвывод ошибок прошлого запуска:\n" + err);
  EXPECT_TRUE(app->diagDone->Wait(20s));
  EXPECT_FALSE(exists(dataDir() + "/stderr.prev.log"));

  // A second greeting in the same run sends none. The panel answers the second hello with its
  // greeting before the request, so the reply comes once the greeting has been handled.
  ASSERT_TRUE(panel->Drop("").has_value());
  ASSERT_TRUE(testing::waitFor([&] { return panel->Messages("hello").size() >= 2; }, 20s));
  ASSERT_TRUE(panel->Request("", "ls", Json{{"path", "~"}}, 20s).has_value());
  EXPECT_EQ(panel->Messages("diag").size(), 1u);
}

}  // namespace
}  // namespace zelk

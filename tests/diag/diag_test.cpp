// The watchdog's files and reports in a private HOME: crash markers, the window step record,
// the captured error output, the start-up collection, macOS crash reports and the report
// to the development panel.
#include "diag/diag.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "base/version.h"
#include "devpanel.h"
#include "diag_fixture.h"
#include "link_support.h"
#include "platform/app_paths.h"
#include "temp_home.h"
#include "test_files.h"
#include "update_support.h"

namespace zelk {
namespace {

using testing::exists;
using testing::kV;
using testing::readText;
using testing::TempHome;
using testing::writeText;
using namespace std::chrono_literals;

TEST(Diag, CrashMarkers) {
  const struct {
    const char* text;
    bool crash;
  } cases[] = {
      {"", false},
      {"2024-05-01 12:00 загрузка панели\n", false},
      {"log: fatal: not a git repository (ordinary line)\n", true},
      {"thread 'main' panicked at src/x.rs", true},
      {"*** Terminating app due to uncaught exception", true},
      {"NSInvalidArgumentException", true},
      {"received SIGSEGV", true},
      {"SIGABRT", true},
      {"SIGBUS at 0x0", true},
      {"Fatal error", false},  // the letter case counts
      {"terminating", false},
      {"sigsegv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasCrash(c.text), c.crash) << c.text;
}

TEST(Diag, Tail) {
  EXPECT_EQ(tail("abcdef", 2), "ef");
  EXPECT_EQ(tail("abcdef", 6), "abcdef");
  EXPECT_EQ(tail("abc", 20000), "abc");
  EXPECT_EQ(tail("", 5), "");
  EXPECT_EQ(tail("abc", 0), "");
}

TEST(Diag, WindowStepRecord) {
  TempHome home;
  EXPECT_EQ(lastStep(), "");
  (void)mkdirAll(dataDir(), 0700);
  windowStep("окно");
  EXPECT_EQ(stepPath(), dataDir() + "/window.step");
  EXPECT_EQ(readText(stepPath()), kV + "окно");
  EXPECT_EQ(testing::modeOf(stepPath()), 0600);
  EXPECT_EQ(lastStep(), kV + "окно");
  writeText(stepPath(), " \t" + kV + "панель грузится\r\n");
  EXPECT_EQ(lastStep(), kV + "панель грузится");
  windowStep("");
  EXPECT_FALSE(exists(stepPath()));
  EXPECT_EQ(lastStep(), "");
}

TEST(Diag, MtimeOfAFile) {
  TempHome home;
  EXPECT_EQ(mtime(home.path() + "/missing"), std::chrono::system_clock::time_point{});
  writeText(home.path() + "/f", "x");
  struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (home.path() + "/f").c_str(), times, 0), 0);
  EXPECT_EQ(mtime(home.path() + "/f"),
            std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                  std::chrono::milliseconds(250)));
}

// Two desktop starts: each captures its own error output and keeps the one before.
TEST(Diag, LogStderrKeepsThePreviousRun) {
  TempHome home;
  for (const char* text : {"первый запуск\n", "второй запуск\n"}) {
    testing::Agent run(home.path(), {"log", text}, {}, ZELK_HELPER_DIR "/crash_child");
    ASSERT_TRUE(run.WaitStatus(20s).has_value());
  }
  EXPECT_EQ(stderrPath(), dataDir() + "/stderr.log");
  EXPECT_EQ(readText(stderrPath()), "второй запуск\n");
  EXPECT_EQ(readText(dataDir() + "/stderr.prev.log"), "первый запуск\n");
  EXPECT_EQ(testing::modeOf(stderrPath()), 0600);
  EXPECT_EQ(testing::modeOf(dataDir()), 0700);
}

// ---- what the previous run left

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mkdirAll(dataDir(), 0700).has_value()); }
  std::string reports() const { return home.path() + "/Library/Logs/DiagnosticReports"; }
  // A crash report modified `age` ago.
  void report(const std::string& name, const std::string& text, std::chrono::seconds age) {
    const std::string path = reports() + "/" + name;
    writeText(path, text);
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    struct timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string prevLog() const { return dataDir() + "/stderr.prev.log"; }
  std::string sent() const { return dataDir() + "/diag.sent"; }

  TempHome home;
};

TEST_F(CollectTest, Table) {
  const std::string step = kV + "панель грузится";
  const std::string big(30000, 'x');
  const struct {
    const char* name;
    std::string step, stepSent;
    std::optional<std::string> prev;
    std::string want;
  } cases[] = {
      {"nothing", "", "", std::nullopt, ""},
      {"a step not reported", step, "", std::nullopt, "окно не открылось, последний шаг: " + step},
      {"a step the watcher reported", step, step, std::nullopt, ""},
      {"another step reported before", step, kV + "окно", std::nullopt,
       "окно не открылось, последний шаг: " + step},
      {"ordinary error output", "", "", "обычный вывод\n", ""},
      {"error output with a marker", "", "", "SIGSEGV в потоке\n",
       "вывод ошибок прошлого запуска:\nSIGSEGV в потоке\n"},
      {"its last 20000 bytes", "", "", "fatal" + big,
       "вывод ошибок прошлого запуска:\n" + big.substr(0, 20000)},
      {"both", step, "", "panic\n",
       "окно не открылось, последний шаг: " + step + "\n\nвывод ошибок прошлого запуска:\npanic\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(stepSentPath());
    if (!c.stepSent.empty()) writeText(stepSentPath(), c.stepSent);
    if (c.prev) writeText(prevLog(), *c.prev);
    EXPECT_EQ(collectDiag(c.step), c.want) << c.name;
    EXPECT_FALSE(exists(prevLog())) << c.name;  // read once, whatever it held
  }
}

TEST_F(CollectTest, CrashReportComesLast) {
  report("ZELK-2024-05-01.ips", "{\"bug_type\":\"309\"}", 1h);
  writeText(prevLog(), "fatal\n");
  EXPECT_EQ(collectDiag(kV + "окно"),
            "окно не открылось, последний шаг: " + kV +
                "окно\n\nвывод ошибок прошлого запуска:\nfatal\n\n\nотчёт macOS о сбое "
                "ZELK-2024-05-01.ips:\n{\"bug_type\":\"309\"}");
}

TEST_F(CollectTest, OldReportNeverNewOnce) {
  report("ZELK-old.ips", "old", 8 * 24h);
  report("Other-2024.ips", "someone else's", 1h);
  report("ZELK-new.txt", "not a report", 1h);
  EXPECT_EQ(newCrashReport(), "");
  EXPECT_FALSE(exists(sent()));

  report("ZELK-new.ips", "new", 2h);
  EXPECT_EQ(newCrashReport(), "отчёт macOS о сбое ZELK-new.ips:\nnew");
  EXPECT_EQ(readText(sent()), "ZELK-new.ips");
  EXPECT_EQ(testing::modeOf(sent()), 0600);
  EXPECT_EQ(newCrashReport(), "");  // the next start
  EXPECT_EQ(collectDiag(""), "");

  report("ZELK-newer.ips", std::string(70000, 'r'), 1h);
  EXPECT_EQ(newCrashReport(), "отчёт macOS о сбое ZELK-newer.ips:\n" + std::string(60000, 'r'));
  EXPECT_EQ(newCrashReport(), "");
}

// A report a minute inside its seven days is sent; one a minute beyond them is not.
TEST_F(CollectTest, TheSevenDaysFromBothSides) {
  report("ZELK-outside.ips", "outside", 7 * 24h + 1min);
  EXPECT_EQ(newCrashReport(), "");
  EXPECT_FALSE(exists(sent()));
  report("ZELK-inside.ips", "inside", 7 * 24h - 1min);
  EXPECT_EQ(newCrashReport(), "отчёт macOS о сбое ZELK-inside.ips:\ninside");
}

TEST_F(CollectTest, UnreadableReportIsNamedWithTheError) {
  std::filesystem::create_directories(reports() + "/ZELK-dir.ips");
  const std::string want =
      "отчёт о сбое ZELK-dir.ips не прочитан: read " + reports() + "/ZELK-dir.ips: Is a directory";
  EXPECT_EQ(newCrashReport(), want);
  EXPECT_FALSE(exists(sent()));
  EXPECT_EQ(newCrashReport(), want);  // not recorded as sent: said again
}

// ---- the report to the panel

TEST(SendDiag, HeadersBodyAndStatus) {
  TempHome home;
  auto panel = devpanel::Panel::Start();
  ASSERT_TRUE(panel.has_value()) << panel.error().Text();
  const std::string token = "diag-token";
  (*panel)->AddToken(token);
  auto app = testing::makeApp((*panel)->Url(), testing::fastTimings(), false, token);

  ASSERT_TRUE(sendDiag(app->diagPeer(), "отчёт\nс переносом").has_value());
  auto d = (*panel)->WaitDiag(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->token, token);
  EXPECT_EQ(d->agent, std::string("ZELKPC/") + version);
  EXPECT_EQ(d->contentType, "application/json");
  EXPECT_EQ(d->version, version);
  EXPECT_EQ(d->text, "отчёт\nс переносом");
  EXPECT_EQ((*panel)->Requests("/api/pcs/diag").at(0).method, "POST");

  (*panel)->SetDiagStatus(500);
  auto failed = sendDiag(app->diagPeer(), "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "панель ответила 500");
  EXPECT_EQ((*panel)->Diags().size(), 2u);

  (*panel)->Stop();
  EXPECT_FALSE(sendDiag(app->diagPeer(), "x").has_value());  // nobody listens
}

}  // namespace
}  // namespace zelk

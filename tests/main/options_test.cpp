// The command line and the start-up overrides.
#include <gtest/gtest.h>

#include <filesystem>

#include "journal_lines.h"
#include "main/options.h"
#include "main/start.h"
#include "platform/app_paths.h"
#include "store/config.h"
#include "store/journal.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::readText;
using testing::spit;
using testing::TempHome;

struct OptCase {
  std::vector<std::string> args;
  int exitCode;  // -1: parsed
  std::function<void(const options&)> check;
  std::vector<std::string> rest = {};
};

class OptionsTest : public ::testing::TestWithParam<OptCase> {};

TEST_P(OptionsTest, FollowsTheFlagRules) {
  const OptCase& c = GetParam();
  Parsed p = parseOptions(c.args);
  EXPECT_EQ(p.exitCode, c.exitCode) << p.complaint;
  if (c.exitCode == -1) {
    c.check(p.opts);
    EXPECT_EQ(p.rest, c.rest);
  } else {
    EXPECT_NE(p.complaint.find("Usage of zelk:"), std::string::npos);
    EXPECT_NE(p.complaint.find("-headless"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsTest,
    ::testing::Values(
        OptCase{{},
                -1,
                [](const options& o) {
                  EXPECT_FALSE(o.headless);
                  EXPECT_EQ(o.watch, 0);
                }},
        OptCase{{"-tray"}, -1, [](const options& o) { EXPECT_TRUE(o.tray); }},
        OptCase{{"--tray"}, -1, [](const options& o) { EXPECT_TRUE(o.tray); }},
        OptCase{{"--updated", "--tray"},
                -1,
                [](const options& o) { EXPECT_TRUE(o.updated && o.tray); }},
        OptCase{{"-headless=false"}, -1, [](const options& o) { EXPECT_FALSE(o.headless); }},
        OptCase{{"-headless=true", "-insecure=1"},
                -1,
                [](const options& o) { EXPECT_TRUE(o.headless && o.insecure); }},
        OptCase{{"-server", "https://a/"},
                -1,
                [](const options& o) { EXPECT_EQ(o.server, "https://a/"); }},
        OptCase{
            {"--server=https://b"}, -1, [](const options& o) { EXPECT_EQ(o.server, "https://b"); }},
        OptCase{{"-server="}, -1, [](const options& o) { EXPECT_EQ(o.server, ""); }},
        OptCase{{"-token", "-x"}, -1, [](const options& o) { EXPECT_EQ(o.token, "-x"); }},
        OptCase{{"--watch", "123"}, -1, [](const options& o) { EXPECT_EQ(o.watch, 123); }},
        OptCase{{"-watch=0x10"}, -1, [](const options& o) { EXPECT_EQ(o.watch, 16); }},
        OptCase{{"-watch=-7"}, -1, [](const options& o) { EXPECT_EQ(o.watch, -7); }},
        OptCase{{"-tray", "file", "-headless"},
                -1,
                [](const options& o) {
                  EXPECT_TRUE(o.tray);
                  EXPECT_FALSE(o.headless);
                },
                {"file", "-headless"}},
        OptCase{{"--", "-headless"},
                -1,
                [](const options& o) { EXPECT_FALSE(o.headless); },
                {"-headless"}},
        OptCase{{"-", "-tray"}, -1, [](const options& o) { EXPECT_FALSE(o.tray); }, {"-", "-tray"}},
        OptCase{{"-nope"}, 2, nullptr}, OptCase{{"-watch", "abc"}, 2, nullptr},
        OptCase{{"-watch=99999999999999999999"}, 2, nullptr},
        OptCase{{"-headless=yes"}, 2, nullptr}, OptCase{{"-server"}, 2, nullptr},
        OptCase{{"---tray"}, 2, nullptr}, OptCase{{"-=x"}, 2, nullptr}, OptCase{{"-h"}, 0, nullptr},
        OptCase{{"--help"}, 0, nullptr}, OptCase{{"-tray", "-help"}, 0, nullptr}));

TEST(OptionsTest, ComplaintNamesTheProblem) {
  EXPECT_EQ(parseOptions({"-nope"}).complaint.rfind("flag provided but not defined: -nope\n", 0),
            0u);
  EXPECT_EQ(parseOptions({"-watch", "x1"})
                .complaint.rfind("invalid value \"x1\" for flag -watch: parse error\n", 0),
            0u);
  std::string usage = parseOptions({"-h"}).complaint;
  EXPECT_NE(usage.find(std::string("адрес панели, например ") + kDefaultServer), std::string::npos);
  EXPECT_TRUE(std::string(kDefaultServer).starts_with("https://"));
}

TEST(StartUpTest, OverridesAreAppliedAndSavedAtOnce) {
  TempHome home;
  options o;
  o.server = "https://panel.test///";
  o.token = "tok-123";
  o.access = "on";
  auto app = startUp(o, nullptr);
  std::string file = readText(dataDir() + "/config.json");
  EXPECT_NE(file.find("\"server\": \"https://panel.test\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"token\": \"dG9rLTEyMw==\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"access\": true"), std::string::npos) << file;

  // A later start without options keeps them; "On" is not "on".
  options again;
  again.access = "On";
  auto app2 = startUp(again, nullptr);
  EXPECT_EQ(app2->config().Token(), "tok-123");
  EXPECT_TRUE(app2->config().Access());
  options off;
  off.access = "off";
  EXPECT_FALSE(startUp(off, nullptr)->config().Access());
}

TEST(StartUpTest, EmptyServerGetsTheDefault) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  spit(path, R"({"server":""})");
  options o;
  o.config = path;
  auto app = startUp(o, nullptr);
  EXPECT_EQ(app->config().Server(), kDefaultServer);
  EXPECT_NE(readText(path).find(kDefaultServer), std::string::npos);
  options slashes;
  slashes.config = path;
  slashes.server = "///";
  EXPECT_EQ(startUp(slashes, nullptr)->config().Server(), kDefaultServer);
}

TEST(StartUpTest, BadSettingsAreReportedAndTheStartGoesOn) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  spit(path, R"({"server":"https://kept","access":"yes"})");
  options o;
  o.config = path;
  std::string complaint;
  auto app = startUp(o, &complaint);
  EXPECT_EQ(complaint.rfind("настройки: ", 0), 0u) << complaint;
  EXPECT_EQ(complaint.find('\n'), complaint.size() - 1) << "one line";
  EXPECT_EQ(app->config().Server(), "https://kept");
}

TEST(StartUpTest, SettingsThatCannotBeSavedAreReportedAndTheStartGoesOn) {
  TempHome home;
  // The settings file's folder is a regular file: saving fails even for root.
  spit(home.path() + "/blocker", "x");
  options o;
  o.config = home.path() + "/blocker/c.json";
  o.token = "tok-123";
  std::string complaint;
  auto app = startUp(o, &complaint);
  // It cannot be read either: one line for each.
  EXPECT_EQ(complaint.rfind("настройки: ", 0), 0u) << complaint;
  EXPECT_NE(complaint.find("\nнастройки не сохранены: "), std::string::npos) << complaint;
  EXPECT_TRUE(complaint.ends_with("\n")) << complaint;
  EXPECT_EQ(app->config().Token(), "tok-123");
}

TEST(StartUpTest, SettingsThatCannotBeReadAreNeverSavedOverInThisRun) {
  TempHome home;
  // A link to itself cannot be opened, also by root.
  std::string path = dataDir() + "/config.json";
  std::filesystem::create_directories(dataDir());
  std::filesystem::create_symlink(path, path);
  const std::optional<Error> unread = LoadConfig("").error;
  ASSERT_TRUE(unread);
  options o;
  o.access = "on";
  o.token = "tok-123";
  std::string complaint;
  auto app = startUp(o, &complaint);
  // One line, and the options hold in memory only.
  EXPECT_EQ(complaint, "настройки: " + unread->Text() + "\n");
  EXPECT_TRUE(app->config().Access());
  EXPECT_EQ(app->config().Token(), "tok-123");
  // The person's later changes are not saved either; the journal says why.
  app->SetAccess(false, "пункт в строке меню");
  app->Repair();
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink(path, ec), path) << ec.message();
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(testing::journalCount("ПК  настройки не сохранены: файл настроек не прочитан и не "
                                  "перезаписывается: " +
                                  unread->Text()),
            1);
}

TEST(StartUpTest, JournalMigrationRunsOnlyForTheUsualSettings) {
  TempHome home;
  std::string dir = dataDir();
  std::filesystem::create_directories(dir);
  std::string legacy = std::string(kLegacyJournalHeader) + "\r\nx\r\n";
  auto reset = [&] { spit(dir + "/actions.log", legacy); };
  reset();
  options withConfig;
  withConfig.config = home.path() + "/c.json";
  startUp(withConfig, nullptr);
  EXPECT_EQ(readText(dir + "/actions.log"), legacy);
  options watcher;
  watcher.watch = 42;
  startUp(watcher, nullptr);
  EXPECT_EQ(readText(dir + "/actions.log"), legacy);
  startUp(options{}, nullptr);
  EXPECT_EQ(readText(dir + "/actions.log"), std::string(kJournalHeader) + "\r\nx\r\n");
}

}  // namespace
}  // namespace zelk

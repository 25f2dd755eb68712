// The XDG autostart entry: where it goes, what its Exec line says for executables whose paths
// need the Desktop Entry quoting, read back as a session starter reads it, and its removal.
#include "update/xdg_autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_entry.h"
#include "scoped_env.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

TEST(XdgAutostart, TheEntryGoesUnderTheConfigFolderTheEnvironmentNames) {
  testing::TempHome home;
  EXPECT_EQ(xdgAutostartPath(), home.path() + "/.config/autostart/zelk.desktop");
  {
    testing::ScopedEnv env("XDG_CONFIG_HOME", home.path() + "/conf");
    EXPECT_EQ(xdgAutostartPath(), home.path() + "/conf/autostart/zelk.desktop");
  }
  // A relative value does not count, as the base directory rules say.
  testing::ScopedEnv env("XDG_CONFIG_HOME", std::string("conf"));
  EXPECT_EQ(xdgAutostartPath(), home.path() + "/.config/autostart/zelk.desktop");
}

TEST(XdgAutostart, ExecLinesReadBackAsTheExecutable) {
  for (std::string exe : {"/usr/bin/zelk", "/opt/My Apps/zelk", "/home/a/\"q\" $HOME `x`/zelk",
                          "/tmp/back\\slash/zelk", "/tmp/100%/zelk", "/tmp/tab\there/zelk",
                          "/tmp/semi;colon&(x)|<y>*?#~/zelk", "/tmp/кириллица/zelk"}) {
    testing::DesktopEntry entry = testing::readDesktopEntry(autostartEntry(exe));
    EXPECT_EQ(testing::execArguments(entry["Desktop Entry"]["Exec"]),
              (std::vector<std::string>{exe, "--tray"}))
        << exe << "\n"
        << autostartEntry(exe);
    EXPECT_EQ(entry["Desktop Entry"]["Type"], "Application");
    EXPECT_EQ(entry["Desktop Entry"]["Name"], "ZELK");
  }
  // Plain paths stay unquoted; a reserved character brings the quotes.
  EXPECT_EQ(execArgument("/usr/bin/zelk"), "/usr/bin/zelk");
  EXPECT_EQ(execArgument("/opt/a b"), "\"/opt/a b\"");
  EXPECT_EQ(execArgument("/opt/a$b"), "\"/opt/a\\\\$b\"");  // \$ inside, its \ escaped again
  EXPECT_EQ(execArgument("/opt/50%"), "/opt/50%%");
}

TEST(XdgAutostart, OnWritesTheEntryOffRemovesItAndAMissingOneIsNoError) {
  testing::TempHome home;
  EXPECT_FALSE(xdgAutostartOn());
  EXPECT_TRUE(setXdgAutostart(false, "/usr/bin/zelk"));
  ASSERT_TRUE(setXdgAutostart(true, "/usr/bin/zelk"));
  EXPECT_TRUE(xdgAutostartOn());
  EXPECT_EQ(testing::modeOf(xdgAutostartPath()), 0644);
  EXPECT_EQ(testing::readText(xdgAutostartPath()), autostartEntry("/usr/bin/zelk"));
  ASSERT_TRUE(setXdgAutostart(false, "/usr/bin/zelk"));
  EXPECT_FALSE(xdgAutostartOn());

  // A file where the folder should be: the failure names it.
  std::filesystem::remove(home.path() + "/.config/autostart");
  testing::writeText(home.path() + "/.config/autostart", "");
  auto failed = setXdgAutostart(true, "/usr/bin/zelk");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("autostart"), std::string::npos) << failed.error().Text();
}

}  // namespace
}  // namespace zelk

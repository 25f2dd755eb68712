// Where the program runs from and where it is installed: bundles found from an executable's
// path, in a private HOME.
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::writeText;

// A bundle "ZELK.app" under `root` whose executable prints `marker`.
std::string bundleIn(const std::string& root, const std::string& marker) {
  std::string b = root + "/ZELK.app";
  writeText(b + "/Contents/MacOS/ZELK", "#!/bin/sh\necho " + marker + "\n", 0755);
  return b;
}

class AppPathsTest : public ::testing::Test {
 protected:
  void TearDown() override { overrideExecutablePath(std::nullopt); }
  TempHome home;
};

TEST_F(AppPathsTest, BundlePathOf) {
  std::string other = bundleIn(home.path() + "/Other", "o");
  writeText(home.path() + "/Applications/Other/tool", "bare", 0755);
  fs::create_directories(home.path() + "/bin");
  fs::create_symlink(other + "/Contents/MacOS/ZELK", home.path() + "/bin/zelk");
  std::string cwd = fs::current_path().string();

  struct Case {
    std::string exe, want;
  };
  const Case cases[] = {
      {other + "/Contents/MacOS/ZELK", other},
      {home.path() + "/Applications/Other/tool", ""},
      {home.path() + "/bin/zelk", other},  // links resolved
      {home.path() + "/gone/X.app/Contents/MacOS/X", home.path() + "/gone/X.app"},  // kept
      {"", ""},
      {"Y.app/Contents/MacOS/Y", cwd + "/Y.app"},  // relative to the start folder
      {"/a/b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bundlePathOf(c.exe), c.want) << c.exe;

  // The test binary itself lives outside any bundle.
  overrideExecutablePath(std::nullopt);
  EXPECT_FALSE(executablePath().empty());
  EXPECT_EQ(bundlePath(), "");
}

TEST_F(AppPathsTest, RunningInstalled) {
  EXPECT_EQ(installedBundle(), home.path() + "/Applications/ZELK.app");

  overrideExecutablePath(home.path() + "/Applications/Other/tool");  // outside any bundle
  EXPECT_TRUE(runningInstalled());

  std::string other = bundleIn(home.path() + "/Downloads", "dl");
  overrideExecutablePath(other + "/Contents/MacOS/ZELK");
  EXPECT_FALSE(runningInstalled());  // nothing installed yet

  bundleIn(home.path() + "/Applications", "inst");
  EXPECT_FALSE(runningInstalled());  // another copy
  overrideExecutablePath(installedBundle() + "/Contents/MacOS/ZELK");
  EXPECT_TRUE(runningInstalled());

  // The installed path reached through a link is still the same bundle.
  fs::remove_all(installedBundle());
  fs::create_directory_symlink(other, installedBundle());
  overrideExecutablePath(other + "/Contents/MacOS/ZELK");
  EXPECT_TRUE(runningInstalled());
}

}  // namespace
}  // namespace zelk

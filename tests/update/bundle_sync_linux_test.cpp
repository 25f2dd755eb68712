// What a bundle copy and swap flushes to disk, seen through the fsync of fsync_spy.h: every
// file and folder of the incoming tree while the old bundle is still installed, then the
// folders whose names the swap changed. The update swaps its unpacked bundle in through the
// same syncTree and swapBundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "fsync_spy.h"
#include "platform/app_paths.h"
#include "temp_home.h"
#include "test_files.h"
#include "update/update.h"
#include "update_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::readText;
using testing::takeSynced;
using testing::TempHome;

TEST(BundleSyncTest, IncomingTreeBeforeTheSwapAndItsFoldersAfter) {
  TempHome home;
  const std::string src = testing::makeBundle(home.path() + "/Downloads", "v2");
  testing::makeBundle(home.path() + "/Applications", "v1");
  fs::create_directories(dataDir());
  const std::string dst = fs::canonical(installedBundle()).string();
  const std::string apps = dirName(dst);
  const std::string data = fs::canonical(dataDir()).string();
  const std::string in = dst + ".new";
  // Which bundle is installed at each flush.
  std::map<std::string, std::string> installedAt;
  testing::onSync([&](const std::string& path) {
    const std::string exe = readText(dst + "/Contents/MacOS/ZELK");
    installedAt[path] = exe.find("v2") != std::string::npos   ? "v2"
                        : exe.find("v1") != std::string::npos ? "v1"
                                                              : "none";
  });
  (void)takeSynced();

  ASSERT_TRUE(copyBundle(src, dst).has_value());
  testing::onSync({});
  const std::vector<std::string> tree = {
      in + "/Contents/Frameworks/A/lib.txt",
      in + "/Contents/Frameworks/A",
      in + "/Contents/Frameworks",  // its link Current is kept by this flush, not followed
      in + "/Contents/Info.plist",
      in + "/Contents/MacOS/ZELK",
      in + "/Contents/MacOS",
      in + "/Contents/Resources/icon.txt",
      in + "/Contents/Resources",
      in + "/Contents",
      in,
  };
  std::vector<std::string> want = tree;
  want.push_back(apps);  // the new bundle's name
  want.push_back(data);  // the old one's
  EXPECT_EQ(takeSynced(), want);
  for (const std::string& path : tree) EXPECT_EQ(installedAt[path], "v1") << path;
  EXPECT_EQ(installedAt[apps], "v2");
  EXPECT_EQ(installedAt[data], "v2");
  EXPECT_FALSE(exists(in));
}

}  // namespace
}  // namespace zelk

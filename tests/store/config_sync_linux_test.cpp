// What a save flushes to disk, seen through the fsync of fsync_spy.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fsync_spy.h"
#include "platform/app_paths.h"
#include "store/config.h"
#include "temp_home.h"

namespace zelk {
namespace {

using testing::has;
using testing::takeSynced;
using testing::TempHome;

TEST(ConfigSyncTest, FirstSaveFlushesTheParentOfEveryFolderItMade) {
  TempHome home;
  // HOME has neither ".config" nor the data directory yet.
  const std::string top = std::filesystem::canonical(home.path()).string();
  const std::string config = top + "/.config";
  const std::string data = config + "/ZELK";
  ASSERT_EQ(std::filesystem::weakly_canonical(dataDir()).string(), data);
  Loaded l = LoadConfig("");
  ASSERT_FALSE(l.error);
  (void)takeSynced();
  ASSERT_TRUE(l.config->Save());
  std::vector<std::string> first = takeSynced();
  EXPECT_TRUE(has(first, top)) << "the entry of .config";
  EXPECT_TRUE(has(first, config)) << "the entry of ZELK";
  EXPECT_TRUE(has(first, data)) << "the rename";
  EXPECT_TRUE(has(first, data + "/config.json.tmp")) << "the content, before the rename";

  // A later save makes no folder: only the file and its own folder are flushed.
  ASSERT_TRUE(l.config->Save());
  std::vector<std::string> later = takeSynced();
  EXPECT_FALSE(has(later, top));
  EXPECT_FALSE(has(later, config));
  EXPECT_TRUE(has(later, data));
}

}  // namespace
}  // namespace zelk

// What an upload flushes to disk, seen through the fsync of fsync_spy.h: the folders the
// first piece makes, and with the last piece the side file before it takes the target's
// name and the folder after.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "fsync_spy.h"
#include "ops/chunks.h"
#include "ops_fixture.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::exists;
using testing::has;
using testing::readText;
using testing::takeSynced;

using ChunksSync = testing::TempHomeTest;

TEST_F(ChunksSync, LastPieceIsOnDiskBeforeItsRenameAndTheRenameAfter) {
  const std::string home = std::filesystem::canonical(H("")).string();
  const std::string dir = home + "/in/new";
  const std::string target = dir + "/up.bin";
  const std::string part = target + ".twpart";
  // Which of the two names exists at each flush: the order of flush and rename, observed.
  std::map<std::string, std::string> namesAt;
  testing::onSync([&](const std::string& path) {
    namesAt[path] = std::string(exists(part) ? "part" : "") + (exists(target) ? "target" : "");
  });
  (void)takeSynced();

  auto first = writeChunk("~/in/new/up.bin", 0, Base64Encode("hello "), false);
  ASSERT_TRUE(first) << first.error().Text();
  std::vector<std::string> made = takeSynced();
  EXPECT_TRUE(has(made, home)) << "the entry of in";
  EXPECT_TRUE(has(made, home + "/in")) << "the entry of new";
  EXPECT_FALSE(has(made, part)) << "no flush before the last piece";

  auto last = writeChunk("~/in/new/up.bin", 6, Base64Encode("world"), true);
  ASSERT_TRUE(last) << last.error().Text();
  testing::onSync({});
  EXPECT_EQ(takeSynced(), (std::vector<std::string>{part, dir}));
  EXPECT_EQ(namesAt[part], "part") << "the content, before the rename";
  EXPECT_EQ(namesAt[dir], "target") << "the folder, after the rename";
  EXPECT_EQ(readText(target), "hello world");
}

}  // namespace
}  // namespace zelk

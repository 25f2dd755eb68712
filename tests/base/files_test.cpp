// Folder creation: which folders mkdirAll reports as made, and their modes.
#include "base/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_home.h"

namespace zelk {
namespace {

using testing::modeOf;
using testing::spit;
using testing::TempHome;

using Paths = std::vector<std::string>;

TEST(MkdirAllTest, ReportsTheFoldersItMadeOutermostFirst) {
  TempHome home;
  const std::string a = home.path() + "/a";
  Paths made;
  ASSERT_TRUE(mkdirAll(a + "/b/c", 0700, &made));
  EXPECT_EQ(made, (Paths{a, a + "/b", a + "/b/c"}));
  for (const auto& dir : made) EXPECT_EQ(modeOf(dir), 0700) << dir;

  // Existing folders are not reported; a trailing "/" is not part of the name.
  made.clear();
  ASSERT_TRUE(mkdirAll(a + "/b/c", 0700, &made));
  EXPECT_EQ(made, Paths{});
  ASSERT_TRUE(mkdirAll(a + "/b/d//", 0700, &made));
  EXPECT_EQ(made, (Paths{a + "/b/d"}));

  // A file in the way: nothing made, the failure names the path.
  spit(home.path() + "/file", "x");
  made.clear();
  auto r = mkdirAll(home.path() + "/file/x/y", 0700, &made);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("/file"), std::string::npos) << r.error().Text();
  EXPECT_EQ(made, Paths{});
}

}  // namespace
}  // namespace zelk

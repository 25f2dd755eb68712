// Folder creation: which folders mkdirAll reports as made, and their modes. File replacement
// by writers in several processes at once.
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_home.h"
#include "test_files.h"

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

// Two processes replace the same file over and over, each with its own content, while this
// one reads it: every read finds one writer's content whole, and so does the end.
TEST(ReplaceFileTest, WritersInOtherProcessesTakeTurns) {
  TempHome home;
  const std::string path = home.path() + "/config.json";
  const std::vector<std::string> contents = {std::string(256 << 10, 'a'),
                                             std::string(64 << 10, 'b')};
  ASSERT_TRUE(replaceFile(path, contents[0], 0600));
  std::vector<pid_t> writers;
  for (const std::string& content : contents) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 150; i++) {
        if (!replaceFile(path, content, 0600)) _exit(1);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  auto whole = [&](const std::string& text) { return text == contents[0] || text == contents[1]; };
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::vector<int> status(writers.size(), -1);
  auto ended = [&] {
    bool all = true;
    for (size_t i = 0; i < writers.size(); i++) {
      if (status[i] == -1 && waitpid(writers[i], &status[i], WNOHANG) != writers[i]) {
        status[i] = -1;
        all = false;
      }
    }
    return all;
  };
  do {
    const std::string text = read();
    ASSERT_TRUE(whole(text)) << text.size() << " bytes";
  } while (!ended());
  for (int st : status) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_TRUE(whole(read()));
}

}  // namespace
}  // namespace zelk

// Folder creation: which folders mkdirAll reports as made, and their modes. Flushing files,
// folders and trees, and what a flush that cannot be made answers. File replacement by writers
// in several processes at once.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/scoped_fd.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::modeOf;
using testing::spit;
using testing::TempHome;
using testing::writeText;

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

// A file is flushed through any descriptor, one opened read-only (of a read-only file) too.
TEST(SyncTest, FilesOpenedAnyWayAndFolders) {
  TempHome home;
  const struct {
    mode_t mode;
    int flags;
  } cases[] = {{0444, O_RDONLY}, {0644, O_WRONLY}, {0644, O_RDWR}};
  for (const auto& c : cases) {
    const std::string file = home.path() + "/f" + std::to_string(c.flags);
    writeText(file, "data", c.mode);
    ScopedFd fd(::open(file.c_str(), c.flags | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << c.flags;
    auto r = syncFile(fd.get(), file);
    EXPECT_TRUE(r) << c.flags << ": " << r.error().Text();
  }
  auto dir = syncDir(home.path());
  EXPECT_TRUE(dir) << dir.error().Text();
}

// What cannot be flushed says so, naming the path: no folder where one is asked for, a
// descriptor that is not open, and a pipe, which no flush reaches (Linux finds the flush
// invalid there, a Mac does not support it).
TEST(SyncTest, FailuresNameThePath) {
#if defined(__APPLE__)
  constexpr int kPipeSyncErrno = ENOTSUP;
#else
  constexpr int kPipeSyncErrno = EINVAL;
#endif
  TempHome home;
  const std::string file = home.path() + "/f";
  spit(file, "x");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ScopedFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  const struct {
    const char* what;
    std::function<Result<void>()> sync;
    std::string text;
  } cases[] = {
      {"missing folder", [&] { return syncDir(home.path() + "/gone"); },
       "open " + home.path() + "/gone: No such file or directory"},
      {"a file as folder", [&] { return syncDir(file); }, "open " + file + ": Not a directory"},
      {"closed descriptor", [&] { return syncFile(1 << 20, file); },
       "sync " + file + ": Bad file descriptor"},
      {"pipe", [&] { return syncFile(writeEnd.get(), "pipe"); },
       std::string("sync pipe: ") + std::strerror(kPipeSyncErrno)},
      {"missing tree", [&] { return syncTree(home.path() + "/gone"); },
       "lstat " + home.path() + "/gone: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = c.sync();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Text(), c.text) << c.what;
  }
}

// A tree of folders, read-only files and links (one dangling) flushes whole; a single file
// is a tree of its own.
TEST(SyncTest, TreeWithLinksAndReadOnlyFiles) {
  TempHome home;
  const std::string root = home.path() + "/ZELK.app";
  writeText(root + "/Contents/MacOS/ZELK", "#!/bin/sh\n", 0555);
  writeText(root + "/Contents/Resources/ro.txt", "ro", 0444);
  ASSERT_EQ(::symlink("../../nowhere", (root + "/Contents/Resources/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("Resources", (root + "/Contents/Current").c_str()), 0);
  for (const std::string& path : {root, root + "/Contents/MacOS/ZELK"}) {
    auto r = syncTree(path);
    EXPECT_TRUE(r) << path << ": " << r.error().Text();
  }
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

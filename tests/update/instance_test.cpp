// One running copy per user, between real processes: the instance lock contended by copies
// of tests/update/instance_child.cpp, and the notifications between copies. The desktop's
// distributed notification center is not here: the test's RecordingUI records each post and
// relays it over the child's standard input to the handlers listenShow registered there.
#include "update/instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "link_support.h"
#include "platform/app_paths.h"
#include "recording_ui.h"
#include "temp_home.h"
#include "test_files.h"
#include "wait_for.h"

namespace zelk {
namespace {

using testing::Agent;
using testing::PostCall;
using testing::RecordingUI;
using testing::TempHome;
using namespace std::chrono_literals;

class InstanceTest : public ::testing::Test {
 protected:
  // A copy of the program: "hold", "stubborn", or "take" with its retry and retries.
  std::unique_ptr<Agent> copy(const std::vector<std::string>& args) {
    return std::make_unique<Agent>(home.path(), args, std::vector<std::string>{},
                                   ZELK_HELPER_DIR "/instance_child", true);
  }
  // A copy that took the lock.
  std::unique_ptr<Agent> holder(const std::string& mode = "hold") {
    auto a = copy({mode});
    EXPECT_EQ(a->WaitLine("", 20s).value_or("(nothing)"), "locked");
    return a;
  }
  // What a copy that tries once now gets.
  std::string tryOnce() {
    return copy({"take", "0", "0"})->WaitLine("", 20s).value_or("(nothing)");
  }

  // Retries fast, and waits long enough that a slow machine never runs out.
  static Timings fast() {
    Timings t;
    t.stopRetry = 10ms;
    t.stopWait = 60s;
    t.showWait = 0ms;
    return t;
  }

  TempHome home;
};

TEST_F(InstanceTest, SecondCopyGetsNoLock) {
  auto first = holder();
  EXPECT_EQ(tryOnce(), "none");
  EXPECT_FALSE(singleInstance(false));  // this process is one more copy
  EXPECT_EQ(testing::modeOf(dataDir()), 0700);
  EXPECT_EQ(testing::modeOf(dataDir() + "/running.lock"), 0600);
}

TEST_F(InstanceTest, WaitingCopyProceedsOnceTheFirstLetsGo) {
  auto first = holder();
  auto second = copy({"take", "20", "3000"});  // up to a minute
  ASSERT_TRUE(second->WaitLine("trying", 20s));
  first->CloseInput();
  ASSERT_TRUE(first->WaitStatus(20s).has_value());
  // Not "none", which a copy that did not wait would have said while the first held on.
  EXPECT_EQ(second->WaitLine("", 20s, 1).value_or("(nothing)"), "locked");
  EXPECT_EQ(tryOnce(), "none");
}

TEST_F(InstanceTest, WaitingCopyGivesUpAfterItsRetries) {
  auto first = holder();
  auto second = copy({"take", "10", "3"});
  EXPECT_EQ(second->WaitLine("", 20s, 1).value_or("(nothing)"), "none");
}

// A lock file that cannot be opened is no lock held elsewhere: waiting cannot mend it, so even
// a start that waits the product's 30 s answers "none" at once. The 10 s bound only keeps a
// wait for nothing from holding the suite.
TEST_F(InstanceTest, LockFileThatCannotBeOpenedAnswersNoneAtOnce) {
  const InstanceTimings product;
  ASSERT_EQ(product.lockWait, 30s);
  const struct {
    const char* what;
    std::function<void()> block;
  } cases[] = {
      // A folder fails open(O_RDWR) for every user, root too.
      {"running.lock is a folder",
       [] { std::filesystem::create_directories(dataDir() + "/running.lock"); }},
      {"the data directory is a file", [] { testing::writeText(dataDir(), "not a folder"); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dataDir());
    c.block();
    auto got =
        testing::answerWithin<bool>([product] { return singleInstance(true, product); }, 10s);
    ASSERT_TRUE(got.has_value()) << c.what << ": still waiting";
    EXPECT_FALSE(*got) << c.what;
  }
}

TEST_F(InstanceTest, StopRunningQuitsTheRunningCopy) {
  auto running = holder();
  RecordingUI ui;
  ui.relayFd = running->Input();
  stopRunning(ui, fast());
  EXPECT_EQ(ui.posts, (std::vector<PostCall>{{kQuitNote, std::nullopt}}));
  // It has quit (its handler ends it) and the lock is free again, not kept by this process.
  auto status = running->WaitStatus(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(tryOnce(), "locked");
}

TEST_F(InstanceTest, StopRunningGoesOnWhenTheCopyStays) {
  auto running = holder("stubborn");
  RecordingUI ui;
  ui.relayFd = running->Input();
  Timings t = fast();
  t.stopWait = 50ms;
  stopRunning(ui, t);
  EXPECT_EQ(ui.posts, (std::vector<PostCall>{{kQuitNote, std::nullopt}}));
  EXPECT_EQ(tryOnce(), "none");
}

TEST_F(InstanceTest, StopRunningWithoutARunningCopyAsksNobody) {
  RecordingUI ui;
  stopRunning(ui, fast());
  EXPECT_TRUE(ui.posts.empty());
  EXPECT_EQ(tryOnce(), "locked");  // the look it took was given back
}

// The second copy's part: the lock is taken, so it asks the running copy to show its window
// and ends a second later. The running copy opens the section only when it is one.
TEST_F(InstanceTest, SecondCopyAsksTheRunningOneToShow) {
  auto running = holder();
  RecordingUI ui;
  ui.relayFd = running->Input();
  ASSERT_FALSE(singleInstance(false));
  const struct {
    std::string section, shown;
  } cases[] = {{"", "show "}, {"#/chats/7", "show #/chats/7"}, {"chats", "show "}};
  size_t seen = 1;  // after "locked"
  for (const auto& c : cases) {
    showRunning(ui, c.section, fast());
    EXPECT_EQ(running->WaitLine("show", 20s, seen++).value_or("(nothing)"), c.shown) << c.section;
  }
  EXPECT_EQ(ui.posts[0], (PostCall{kShowNote, std::nullopt}));
  EXPECT_EQ(ui.posts[1], (PostCall{kShowNote, "#/chats/7"}));
  quitAfter(ui);
  EXPECT_EQ(ui.terminations, std::vector<Duration>{1s});
  EXPECT_EQ(ui.loops, 1);
}

}  // namespace
}  // namespace zelk

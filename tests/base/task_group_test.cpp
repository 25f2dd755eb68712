// The task group's waits: Wait for every task, WaitFor with a limit that leaves the tasks
// still running in the group.
#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/context.h"

namespace zelk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TaskGroup, WaitForGivesUpOnARunningTaskAndKeepsIt) {
  TaskGroup tasks;
  EXPECT_TRUE(tasks.WaitFor(Duration::zero())) << "an empty group";

  Event release;
  std::atomic<int> ended{0};
  tasks.Go([&] { ended++; });
  tasks.Go([&] {
    release.Wait();
    ended++;
  });
  EXPECT_FALSE(tasks.WaitFor(milliseconds(20)));
  EXPECT_FALSE(tasks.WaitFor(Duration::zero()));
  EXPECT_LE(ended.load(), 1);

  // The task left behind still belongs to the group: a later wait sees it end.
  release.Set();
  EXPECT_TRUE(tasks.WaitFor(seconds(30)));
  EXPECT_EQ(ended.load(), 2);

  // Wait and WaitFor agree afterwards, also for tasks started later.
  tasks.Go([&] { ended++; });
  tasks.Wait();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_TRUE(tasks.WaitFor(Duration::zero()));
}

// A task that outlived a WaitFor is still waited for by the group's end.
TEST(TaskGroup, TheEndOfTheGroupWaitsForWhatWaitForLeft) {
  std::atomic<bool> ended{false};
  Event release;
  {
    TaskGroup tasks;
    tasks.Go([&] {
      release.Wait();
      ended = true;
    });
    EXPECT_FALSE(tasks.WaitFor(milliseconds(10)));
    release.Set();
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace zelk

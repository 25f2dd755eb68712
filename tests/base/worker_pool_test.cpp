// The worker pool's bounds: never more workers than its limit, a queue that refuses past
// its length, the queued jobs still run after a close, idle workers that end.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "base/context.h"
#include "wait_for.h"

namespace zelk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::waitFor;

TEST(WorkerPool, BoundsWorkersAndQueueAndRunsWhatItTook) {
  TaskGroup tasks;
  auto pool = std::make_shared<WorkerPool>(tasks, PoolLimits{3, 4, seconds(60)});
  Event release;
  std::atomic<int> busy{0}, most{0};
  Mutex mu;
  std::vector<int> order;  // the jobs that ran
  auto job = [&](int n) {
    return [&, n] {
      most = std::max(most.load(), ++busy);
      release.Wait();
      busy--;
      MutexLock l(mu);
      order.push_back(n);
    };
  };
  for (int i = 0; i < 3; i++) ASSERT_TRUE(pool->Run(job(i)));
  ASSERT_TRUE(waitFor([&] { return busy.load() == 3; }, milliseconds(10000)));
  for (int i = 3; i < 7; i++) EXPECT_TRUE(pool->Run(job(i))) << i;
  EXPECT_FALSE(pool->Run(job(7))) << "a fifth job waiting";
  EXPECT_EQ(pool->Running(), 3);

  // Closed, it takes nothing new, yet what it had queued still runs.
  pool->Close();
  EXPECT_FALSE(pool->Run(job(8)));
  release.Set();
  tasks.Wait();
  EXPECT_EQ(most.load(), 3);
  ASSERT_EQ(order.size(), 7u);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(pool->Running(), 0);
}

TEST(WorkerPool, IdleWorkersEndAndBusyOnesTakeTheNextJob) {
  TaskGroup tasks;
  auto pool = std::make_shared<WorkerPool>(tasks, PoolLimits{8, 0, milliseconds(20)});
  // With no queue, a job is taken by an idle worker or a new one.
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; i++) {
    Event done;
    ASSERT_TRUE(pool->Run([&] {
      ran++;
      done.Set();
    }));
    ASSERT_TRUE(done.Wait(seconds(10)));
  }
  EXPECT_EQ(ran.load(), 100);
  EXPECT_TRUE(waitFor([&] { return pool->Running() == 0; }, milliseconds(10000)));
  // A pool whose workers ended starts new ones.
  Event again;
  ASSERT_TRUE(pool->Run([&] { again.Set(); }));
  EXPECT_TRUE(again.Wait(seconds(10)));
  pool->Close();
  tasks.Wait();
}

}  // namespace
}  // namespace zelk

/*
 * Runs ParallelFor with several counts and thread limits, counting the calls for each index in
 * atomics and gathering the ids of the threads used under a mutex. Both are read without locking
 * once ParallelFor returns, so it must have finished every call by then.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace zelk {
namespace {

TEST(ParallelFor, EveryIndexOnceOnNoMoreThreadsThanCores) {
  // hardware_concurrency may answer 0 when the number is unknown.
  const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  struct Case {
    int count, threads;
  } cases[] = {{0, 4}, {1, 4}, {7, 1}, {7, 0}, {5, 8}, {100, 3}, {100, 1000}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> calls(c.count);
    Mutex mu;
    std::set<std::thread::id> ids;  // guarded by mu
    ParallelFor(c.count, c.threads, [&](int i) {
      calls[i]++;
      MutexLock l(mu);
      ids.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < c.count; i++) {
      EXPECT_EQ(calls[i], 1) << c.count << " in " << c.threads << ", index " << i;
    }
    // A limit of 0 counts as 1. On 4 cores, a limit of 3 allows 3 threads and a limit of 1000
    // allows 4.
    EXPECT_LE(int(ids.size()), std::min(cores, std::max(1, c.threads)));
    // One thread asked for: the caller's own.
    if (c.threads <= 1 && c.count > 0) {
      EXPECT_TRUE(ids.count(std::this_thread::get_id()));
    }
  }
}

}  // namespace
}  // namespace zelk

// Errors with sentinel identity, the context tree, waiting for the first of several events,
// signal queues and task groups.
#include <gtest/gtest.h>

#include <dirent.h>
#if defined(__APPLE__)
#include <mach/mach.h>
#endif

#include <atomic>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "wait_for.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

TEST(ErrorTest, SentinelIdentitySurvivesWrapping) {
  // Two sentinels with the same text, so that only identity can tell them apart in the checks
  // below.
  static const Error sentinel = Error::Sentinel("ПК отвязан в панели");
  static const Error other = Error::Sentinel("ПК отвязан в панели");
  Error wrapped = sentinel.Wrap("панель недоступна: ").Wrap("ещё: ");
  EXPECT_EQ(wrapped.Text(), "ещё: панель недоступна: ПК отвязан в панели");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(other));  // same text, different identity
  EXPECT_FALSE(Error("ПК отвязан в панели").Is(sentinel));
  EXPECT_FALSE(Error("x").Is(Error("x")));  // plain errors have no identity
  // Replacing the whole text keeps the identity, just as adding a prefix with Wrap does.
  EXPECT_TRUE(sentinel.WithText("короче").Is(sentinel));
}

TEST(ContextTest, CancellingAParentEndsItsChildrenButNotTheOtherWay) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  // The grandchild's own hour can't run out here, so its end can only come from the cancelled
  // child above it.
  auto grandchild = Context::WithTimeout(child, 1h);
  child->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(grandchild->Err()->Is(errCanceled));
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(parent->Err().has_value());
}

TEST(ContextTest, DeadlineEndsTheContextAndItsChildren) {
  // Taken before the deadline is set: making the contexts may take a while on a slow machine
  // (the deadline thread starts), and that time counts towards the 30 ms.
  auto t0 = Clock::now();
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  auto child = Context::WithCancel(ctx);
  EXPECT_LE(child->Deadline(), ctx->Deadline());
  // The child has no timeout of its own and is never cancelled; this returns only because the
  // parent's deadline reaches it, with errDeadline as the reason.
  child->Wait();
  EXPECT_GE(Clock::now() - t0, 25ms);
  EXPECT_TRUE(ctx->Err()->Is(errDeadline));
  EXPECT_TRUE(child->Err()->Is(errDeadline));
}

TEST(ContextTest, AChildCannotOutliveItsParentsDeadline) {
  auto ctx = Context::WithTimeout(Context::Background(), 20ms);
  auto child = Context::WithTimeout(ctx, 1h);
  // Sleep answers true when the context ends before the time is up. Here the parent's 20 ms cut
  // short both the 5 s sleep and the child's own hour.
  EXPECT_TRUE(child->Sleep(5s));
  EXPECT_TRUE(child->Err()->Is(errDeadline));
}

// The threads of this process, or -1.
int threads() {
#if defined(__APPLE__)
  thread_act_array_t list;
  mach_msg_type_number_t n = 0;
  if (task_threads(mach_task_self(), &list, &n) != KERN_SUCCESS) return -1;
  for (mach_msg_type_number_t i = 0; i < n; i++) mach_port_deallocate(mach_task_self(), list[i]);
  vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(list), n * sizeof *list);
  return static_cast<int>(n);
#else
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
#endif
}

// The deadline thread runs only while a context with a deadline lives, and comes back.
TEST(ContextTest, NoDeadlineThreadWithoutDeadlines) {
  auto ctx = Context::WithTimeout(Context::Background(), 1h);
  const int with = threads();
  ctx.reset();
  // Polled, since the thread may need a moment to exit after the last deadline context is
  // released. The count is taken relative to `with`, so other threads of the process don't matter
  // as long as their number stays the same.
  EXPECT_TRUE(testing::waitFor([&] { return threads() == with - 1; }));
  ctx = Context::WithTimeout(Context::Background(), 10ms);
  ctx->Wait();
  EXPECT_TRUE(ctx->Err() && ctx->Err()->Is(errDeadline));
}

TEST(ContextTest, OnDoneRunsOnceAndAtOnceWhenAlreadyDone) {
  auto ctx = Context::WithCancel(Context::Background());
  std::atomic<int> calls{0};
  ctx->OnDone([&] { calls++; });
  ctx->Cancel();
  // The second Cancel must not run the callback again. The one registered afterwards runs inside
  // OnDone itself, which is why the count is 2 right away.
  ctx->Cancel();
  EXPECT_EQ(calls.load(), 1);
  ctx->OnDone([&] { calls++; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(ContextTest, SleepWithoutCancellationTimesOut) {
  auto ctx = Context::WithCancel(Context::Background());
  EXPECT_FALSE(ctx->Sleep(10ms));
}

TEST(WaitFirstTest, AnswersTheItemThatBecameReady) {
  auto ctx = Context::WithCancel(Context::Background());
  SignalQueue q;
  Event ev;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    q.Signal();
  });
  // The answer is the index in the list, here 2 for `q`. The pause in the thread gives the wait
  // time to block first, so that the signal has to wake it.
  EXPECT_EQ(WaitFirst({ctx.get(), &ev, &q}), 2);
  t.join();
  EXPECT_FALSE(q.Pending()) << "the signal is taken by the wait";
  // With the signal taken and nothing else ready, the timeout gives -1.
  EXPECT_EQ(WaitFirst({ctx.get(), &ev, &q}, 10ms), -1);
  ev.Set();
  EXPECT_EQ(WaitFirst({ctx.get(), &ev, &q}, 10ms), 1);
  EXPECT_EQ(WaitFirst({ctx.get(), &ev, &q}, 10ms), 1) << "an event stays set";
  ctx->Cancel();
  EXPECT_EQ(WaitFirst({ctx.get(), &ev, &q}), 0) << "list order decides among ready items";
}

TEST(WaitFirstTest, ManyWaitersAndWakersDoNotLoseSignals) {
  SignalQueue q;
  std::atomic<int> got{0};
  std::thread consumer([&] {
    while (got.load() < 200) {
      // A timeout only sends the loop round again; a signal adds one. A lost signal would leave
      // the count short of 200 and the join below waiting forever.
      if (WaitFirst({&q}, 1s) == 0) got++;
    }
  });
  // Signal answers false while an earlier signal is still waiting, so the producer retries until
  // the consumer has taken it. That makes 200 separate signals, none merged into another.
  for (int i = 0; i < 200; i++) {
    while (!q.Signal()) std::this_thread::yield();
  }
  consumer.join();
  EXPECT_EQ(got.load(), 200);
}

TEST(SignalQueueTest, HoldsAtMostOneSignal) {
  SignalQueue q;
  EXPECT_TRUE(q.Signal());
  EXPECT_FALSE(q.Signal());
  EXPECT_TRUE(q.TryTake());
  EXPECT_FALSE(q.TryTake());
}

TEST(SlotTest, KeepsTheFirstValueAndLeavesItForTheOwner) {
  Slot<int> s;
  EXPECT_TRUE(s.TryPut(1));
  EXPECT_FALSE(s.TryPut(2));
  // Unlike a SignalQueue, a Slot is only reported as ready by the wait: the value is still there
  // for TryTake afterwards.
  EXPECT_EQ(WaitFirst({&s}, 0ms), 0);
  EXPECT_EQ(s.TryTake(), 1);
  EXPECT_EQ(s.TryTake(), std::nullopt);
}

TEST(TaskGroupTest, WaitJoinsEveryTask) {
  std::atomic<int> done{0};
  {
    // There is no explicit wait: leaving the block destroys the group, which must join all 50
    // tasks before `done` is read. `done` is declared outside, so it outlives the tasks that use
    // it.
    TaskGroup g;
    for (int i = 0; i < 50; i++) {
      g.Go([&] {
        std::this_thread::sleep_for(1ms);
        done++;
      });
    }
  }
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace zelk

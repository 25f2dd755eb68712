// The bound on one connection's requests: when every worker of a kind is busy and its queue
// is full, the next request is refused unrun, and the reader answers it with the busy text.
#include "link/request_runner.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/task_group.h"
#include "link/request_handler.h"
#include "wait_for.h"

namespace zelk {
namespace {

TEST(RequestRunner, PastTheQueueARequestIsRefusedUnrunAndTheRestRun) {
  TaskGroup tasks;
  requestRunner runner(tasks);
  const OpEntry* run = findOp("run");
  ASSERT_NE(run, nullptr);
  Event gate;
  std::atomic<int> started{0}, ran{0};
  // Every worker for lasting operations taken and held, so what follows can only wait.
  for (int i = 0; i < requestRunner::kSlowWorkers; i++) {
    ASSERT_TRUE(runner.Run(run, [&] {
      started++;
      gate.Wait();
      ran++;
    }));
  }
  ASSERT_TRUE(testing::waitFor([&] { return started == requestRunner::kSlowWorkers; }));
  for (size_t i = 0; i < requestRunner::kQueued; i++) {
    ASSERT_TRUE(runner.Run(run, [&] { ran++; })) << i;
  }
  bool refusedRan = false;
  EXPECT_FALSE(runner.Run(run, [&] { refusedRan = true; }));
  // Ordinary requests have workers and a queue of their own.
  Event quick;
  EXPECT_TRUE(runner.Run(findOp("ls"), [&] { quick.Set(); }));
  EXPECT_TRUE(quick.Wait(std::chrono::seconds(10)));

  gate.Set();
  const int all = requestRunner::kSlowWorkers + static_cast<int>(requestRunner::kQueued);
  EXPECT_TRUE(testing::waitFor([&] { return ran == all; }, std::chrono::seconds(30)));
  runner.Close();
  tasks.Wait();
  EXPECT_FALSE(refusedRan);
}

TEST(RequestRunner, TheRefusedRequestIsAnsweredBusy) {
  request r;
  r.T = "req";
  r.ID = 41;
  r.Op = "run";
  std::vector<Json> sent;
  RequestHandler::Busy(r, [&](const Json& m) -> Result<void> {
    sent.push_back(m);
    return {};
  });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Json{{"t", "res"},
                           {"id", 41},
                           {"ok", false},
                           {"error",
                            "ПК занят: 1024 запросов уже ждут очереди, этот не выполнен. "
                            "Повторите его, когда придут ответы на прежние."}}));
}

}  // namespace
}  // namespace zelk

// The real `zelk -headless` under a hostile panel on 127.0.0.1: a flood of requests while the
// panel stops reading, and many large replies at once. The agent's threads stay within its
// workers, its memory within the reply budget, every request gets exactly one reply, and it
// answers as before once the panel reads again.
#include <gtest/gtest.h>

#include "flood_support.h"
#include "link/reply_budget.h"
#include "link/request_handler.h"
#include "link/request_runner.h"
#include "protocol/platform_texts.h"
#include "test_files.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::flood;
using testing::kAccessOffRefusal;
using testing::LinkedAgent;
using testing::procStatus;
using testing::Sampler;

// The threads an agent may start once linked: its workers of one connection.
long workerBound() { return requestRunner::MostThreads(); }

TEST(Flood, RequestsWhileThePanelDoesNotReadTakeBoundedThreads) {
  LinkedAgent a(/*access=*/false);
  ASSERT_TRUE(a.Linked());
  testing::FloodOutcome out;
  long most = 0;
  {
    // Counts by id the threads started after linking: some of those it had then are tasks of
    // its start that end at their own time, and their end must not hide a new one.
    Sampler sampler(a.pid());
    // Padded, so that what the agent leaves unread soon fills the network between them.
    // Stalled once every ordinary worker has started: they all wait on their replies' writes.
    // (The pinger, started just after the greeting, may be one of those counted.)
    auto stalled = [&] { return sampler.Started() >= requestRunner::Workers(); };
    out =
        flood(a, 40000, "ls", Json{{"path", "~"}, {"pad", std::string(2048, 'x')}}, stalled, 120s);
    most = sampler.MostStarted();
  }
  EXPECT_TRUE(out.stalled);
  EXPECT_LE(most, workerBound()) << "threads started after linking";
  EXPECT_EQ(out.answered, out.sent);
  EXPECT_EQ(out.twice, 0u);
  // Every reply is the refusal of the switch, or the busy answer of a full queue.
  for (const auto& [error, count] : out.errors)
    EXPECT_TRUE(error == kAccessOffRefusal || error == RequestHandler::busyText())
        << error << " ×" << count;

  auto info = a.panel().Request(a.token(), "info", Json::object(), 30s);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ((*info)["ok"], true);
}

TEST(Flood, ConcurrentLargeRepliesStayWithinTheBudget) {
  if (testing::kSanitizerAllocator) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
  LinkedAgent a(/*access=*/true);
  ASSERT_TRUE(a.Linked());
  const std::string file = a.home() + "/big.bin";
  testing::spit(file, std::string(4 << 20, 'z'));
  const long baseKB = procStatus(a.pid()).hwmKB;
  std::vector<int64_t> ids;
  for (int i = 0; i < 100; i++) {
    auto id = a.panel().SendRequest(a.token(), "read_chunk",
                                    Json{{"path", file}, {"offset", 0}, {"size", 4 << 20}});
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  for (int64_t id : ids) {
    auto r = a.panel().WaitReply(id, 120s);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["ok"], true) << r->dump().substr(0, 200);
  }
  // The budget, and as much again for what is not counted in it: buffers, the message read.
  const long grewKB = procStatus(a.pid()).hwmKB - baseKB;
  EXPECT_LE(grewKB, static_cast<long>(2 * ReplyBudget::kBytes / 1024)) << "peak grew by KB";
}

}  // namespace
}  // namespace zelk

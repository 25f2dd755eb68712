// WebSocket writes: from several threads at once, in pieces, after the peer closed, and their
// limits; a close from another thread ends blocked reads and writes.
#include "net/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "net_fixture.h"

namespace zelk::testing {

using namespace std::chrono_literals;

namespace {

TEST_F(NetTest, CloseFromAnotherThreadEndsReadAndWrite) {
  start();
  auto t = NewTransport(false);
  auto c = silentLink(*t);
  ASSERT_TRUE(c.has_value());
  WsConn& conn = **c;
  constexpr int kWriters = 3;
  std::atomic<bool> readDone{false};
  std::atomic<int> writesDone{0};
  std::thread reader([&] {
    EXPECT_FALSE(conn.Read().has_value());
    readDone = true;
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([&] {
      std::string big(8 << 20, 'x');
      Result<void> r;
      for (int i = 0; i < 100 && r; i++) r = conn.Write(big, 30s);
      writesDone++;
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "websocket: соединение закрыто");
    });
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(readDone);
  EXPECT_EQ(writesDone, 0);
  auto t0 = Clock::now();
  std::thread closer([&] { conn.Close(); });
  reader.join();
  for (auto& w : writers) w.join();
  closer.join();
  EXPECT_LT(Clock::now() - t0, 2s);
  conn.Close();  // idempotent
  EXPECT_FALSE(conn.Read().has_value());
}

// Runs body(0) ... body(n-1) on threads of their own and joins them. A thread still
// running after `bound` may never return (a write whose completion was lost waits
// forever): the test then fails and the process ends instead of hanging.
void runOnThreads(int n, Duration bound, const std::function<void(int)>& body) {
  Mutex mu;
  CondVar cv;
  int running = n;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      body(i);
      MutexLock l(mu);
      running--;
      cv.SignalAll();
    });
  }
  {
    MutexLock l(mu);
    auto deadline = Clock::now() + bound;
    while (running > 0 && cv.WaitUntil(mu, deadline)) {
    }
    if (running > 0) {
      ADD_FAILURE() << running << " of " << n << " threads still blocked after the bound";
      std::fflush(stdout);
      std::_Exit(1);
    }
  }
  for (auto& th : threads) th.join();
}

// The text of writer w's i-th message: letters of its own, in a size of its own (now and
// then half a megabyte, so that frames take many socket writes), so that a frame cut
// short or mixed with another shows.
std::string burstText(int w, int i) {
  size_t size = i % 25 == 24 ? (512u << 10) + i : (i * 7919 + w * 104729) % 65536;
  std::string x(size, '\0');
  for (size_t k = 0; k < size; k++) x[k] = static_cast<char>('a' + (w * 7 + i * 3 + k) % 26);
  return DumpJson(Json{{"t", "burst"}, {"w", w}, {"i", i}, {"x", x}});
}

// Writers on several threads at once, with no lock of their own: the panel receives every
// message whole, once, and each writer's messages in the order it wrote them.
TEST_F(NetTest, ConcurrentWritesArriveWholeAndOnce) {
  devpanel::Options opt;
  opt.record.bytes = size_t{1} << 30;  // every message is looked at
  auto& p = start(opt);
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  constexpr int kWriters = 4, kEach = 150;
  std::atomic<int> failed{0};
  runOnThreads(kWriters, 60s, [&](int w) {
    for (int i = 0; i < kEach; i++) {
      if (!c->Write(burstText(w, i), 30s)) failed++;
    }
  });
  EXPECT_EQ(failed, 0);
  ASSERT_TRUE(p.WaitMessage("burst", 30s, kWriters * kEach));
  std::vector<int> next(kWriters, 0);
  for (const auto& m : p.Messages("burst")) {
    int w = m.msg["w"], i = m.msg["i"];
    ASSERT_TRUE(w >= 0 && w < kWriters) << w;
    EXPECT_EQ(i, next[w]) << "writer " << w;
    next[w] = i + 1;
    EXPECT_TRUE(m.raw == burstText(w, i)) << "writer " << w << " message " << i;
  }
  EXPECT_EQ(next, std::vector<int>(kWriters, kEach));
  EXPECT_EQ(p.Messages("").size(), 1u + kWriters * kEach);  // the hello, and nothing broken
  EXPECT_TRUE(p.WaitHello("tok", 1s));                      // still connected
}

// A message given in pieces arrives as one message, the pieces joined in order; a large
// one goes out in many buffer fills and a small one after it in one.
TEST_F(NetTest, PiecesGoOutAsOneMessage) {
  devpanel::Options opt;
  opt.record.whole = 8u << 20;  // the large message is compared whole
  auto& p = start(opt);
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  const std::string big(3 << 20, 'q');
  const std::string head = R"({"t":"pieces","x":")", tail = R"("})";
  const std::vector<std::string_view> large = {head, "", big, tail}, small = {head, "", tail};
  ASSERT_TRUE(c->Write(large, 10s));
  ASSERT_TRUE(c->Write(small, 10s));
  auto first = p.WaitMessage("pieces", 10s, 1), second = p.WaitMessage("pieces", 10s, 2);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->raw == head + big + tail);
  EXPECT_EQ(second->raw, head + tail);
}

// Once the peer has closed (a close frame or a cut connection, as the reader sees it),
// every write fails at once.
TEST_F(NetTest, WritesAfterThePeerClosedFailAtOnce) {
  auto& p = start();
  auto t = NewTransport(false);
  const std::vector<std::pair<const char*, std::function<Result<void>()>>> closes = {
      {"close frame", [&] { return p.CloseLink("tok", 4409, "тест"); }},
      {"dropped", [&] { return p.Drop("tok"); }},
  };
  for (const auto& [how, close] : closes) {
    auto c = greeted(*t);
    ASSERT_TRUE(c);
    ASSERT_TRUE(close()) << how;
    EXPECT_FALSE(c->Read().has_value()) << how;
    auto t0 = Clock::now();
    for (int i = 0; i < 3; i++) EXPECT_FALSE(c->Write("{}", 30s).has_value()) << how;
    EXPECT_LT(Clock::now() - t0, 2s) << how;
  }
}

// A message that waits behind one that cannot go out (the peer reads nothing) gives up
// alone when its limit passes: the connection stays, until Close ends the stuck write.
TEST_F(NetTest, AWriteWaitingItsTurnTimesOutAlone) {
  start();
  auto t = NewTransport(false);
  auto c = silentLink(*t);
  ASSERT_TRUE(c.has_value());
  WsConn& conn = **c;
  Result<void> stuck;
  std::thread big([&] { stuck = conn.Write(std::string(64 << 20, 'x'), 60s); });
  // Small writes pass until the big one holds the line; the first that waits times out.
  Result<void> small;
  auto t0 = Clock::now();
  while (small && Clock::now() - t0 < 20s) small = conn.Write("{}", 1s);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().Text(), "websocket: время записи истекло");
  auto again = conn.Write("{}", 1s);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "websocket: время записи истекло");  // not given up
  conn.Close();
  big.join();
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().Text(), "websocket: соединение закрыто");
}

TEST_F(NetTest, WriteLimitGivesUpTheConnection) {
  start();
  auto t = NewTransport(false);
  auto c = silentLink(*t);
  ASSERT_TRUE(c.has_value());
  std::string big(8 << 20, 'x');
  auto t0 = Clock::now();
  Result<void> r;
  for (int i = 0; i < 100 && r; i++) r = (*c)->Write(big, 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "websocket: время записи истекло");
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_FALSE((*c)->Write("{}", 1s).has_value());
}

}  // namespace
}  // namespace zelk::testing

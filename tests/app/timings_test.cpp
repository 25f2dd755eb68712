// The product's waits, as the person and the panel know them: the talk with the panel, the
// single running copy, the crash watcher and the menu bar. Tests shrink their own copies.
#include "app/timings.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

TEST(ProductTimings, DefaultsAreTheProductValues) {
  const Timings t;
  struct Case {
    const char* name;
    Duration value, want;
  } cases[] = {
      {"first reconnect wait", t.backoffFirst, 2s},
      {"waits doubled while below", t.backoffDoubleBelow, 60s},  // so 64 s is the longest
      {"back-off reset after a connection of", t.backoffResetAfter, 60s},
      {"opening handshake", t.handshake, 20s},
      {"one outgoing message", t.writeLimit, 60s},
      {"ping", t.ping, 25s},
      {"HTTP exchange", t.http, 30s},
      {"busy mark", t.busyMark, 4s},
      {"pairing retry", t.pairRetry, 60s},
      {"claim polling", t.claimEvery, 2s},
      {"code lifetime without ttl", t.pairDefaultTTL, 600s},
      {"update tick", t.updateTick, 30s},
      {"manual check wait", t.checkWait, 15s},
      {"open window holds no update during", t.windowGrace, 120s},
      {"update download", t.updateLimit, 600s},
      {"old bundles removed after", t.cleanupDelay, 30s},
      {"instance lock tried again every", t.lockRetry, 500ms},
      {"instance lock waited for at most", t.lockWait, 30s},
      {"quitting copy looked for every", t.stopRetry, 200ms},
      {"quitting copy waited for at most", t.stopWait, 5s},
      {"show request given to go out", t.showWait, 300ms},
      {"second copy and installer end after", t.quitDelay, 1s},
      {"watcher looks at the application every", t.watchProbe, 400ms},
      {"status and page colour brought up to date every", t.statusTick, 1s},
      {"window opens by itself at the latest after", t.windowWait, 6s},
      {"tasks given to end at the quit", t.quitWait, 3s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.want) << c.name;
  // So the lock is tried again 60 times, and the quitting copy looked for 25 times.
  EXPECT_EQ(t.lockWait / t.lockRetry, 60);
  EXPECT_EQ(t.stopWait / t.stopRetry, 25);
}

}  // namespace
}  // namespace zelk

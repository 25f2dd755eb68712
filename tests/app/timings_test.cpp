// The product's waits of the single running copy, the crash watcher and the menu bar, as a
// person at the computer meets them; tests shrink their own copies. The panel's waits are
// pinned beside the App's tests (app_test.cpp).
#include "app/timings.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

TEST(ProductTimings, InstanceWatcherAndFrontEndDefaults) {
  const Timings t;
  struct Case {
    const char* name;
    Duration value, want;
  } cases[] = {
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

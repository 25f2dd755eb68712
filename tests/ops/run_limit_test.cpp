// The time limit of "run": the default, the ceiling, and fractions down to nanoseconds.
#include <gtest/gtest.h>

#include "ops/run.h"
#include "ops_fixture.h"

namespace zelk {
namespace {

using std::chrono::nanoseconds;

TEST(RunTimeout, SecondsToNanoseconds) {
  struct Case {
    Json timeout;  // null: absent
    int64_t nanos;
  } cases[] = {
      {nullptr, 120'000'000'000},
      {0, 120'000'000'000},
      {-0.5, 120'000'000'000},
      {-1e300, 120'000'000'000},
      {"30", 120'000'000'000},  // not a number
      {true, 120'000'000'000},
      {1, 1'000'000'000},
      {0.5, 500'000'000},
      {0.1, 100'000'000},
      {2.5, 2'500'000'000},
      {1.0000000001, 1'000'000'000},  // 1000000000.1 ns, truncated
      {1e-9, 1},
      {2.5e-9, 2},
      {1.9e-9, 1},
      {1e-10, 0},  // above 0, so not the default: no time at all
      {3599.9999999999, 3'599'999'999'999},
      {3600, 3'600'000'000'000},
      {3600.0000001, 3'600'000'000'000},
      {100000, 3'600'000'000'000},
      {1e300, 3'600'000'000'000},
  };
  for (const auto& c : cases) {
    Json args = {{"command", "true"}};
    if (!c.timeout.is_null()) args["timeout"] = c.timeout;
    EXPECT_EQ(std::chrono::duration_cast<nanoseconds>(runTimeout(args)).count(), c.nanos)
        << c.timeout.dump();
  }
}

using RunLimit = testing::TempHomeTest;

// A limit that truncates to nothing ends the command at once instead of giving it 120 s.
TEST_F(RunLimit, TinyFractionEndsTheCommandAtOnce) {
  auto r =
      run(Context::Background(), {{"command", "sleep 30"}, {"shell", "sh"}, {"timeout", 1e-10}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->TimedOut);
  EXPECT_EQ(r->Code, -1);
}

}  // namespace
}  // namespace zelk

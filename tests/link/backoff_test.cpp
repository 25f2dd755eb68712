#include "link/backoff.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using std::chrono::seconds;

TEST(BackoffTest, DoublesToItsCapAndStartsAgainAfterALongSession) {
  const PanelTimings t;  // the product's values: 2 s doubled while below 60 s, reset after 60 s
  Backoff b(t);
  struct Step {
    Duration lasted;
    Duration wait;
  };
  const Step steps[] = {
      {seconds(0), seconds(2)},    {seconds(5), seconds(4)},    {seconds(59), seconds(8)},
      {seconds(60), seconds(16)},  {seconds(1), seconds(32)},   {seconds(1), seconds(64)},
      {seconds(1), seconds(64)},   {seconds(61), seconds(2)},   {seconds(1), seconds(4)},
      {seconds(3600), seconds(2)}, {seconds(3600), seconds(2)},
  };
  for (size_t i = 0; i < std::size(steps); i++)
    EXPECT_EQ(b.Next(steps[i].lasted), steps[i].wait) << "step " << i;
}

TEST(BackoffTest, ACapBelowTheFirstWaitNeverDoubles) {
  PanelTimings t;
  t.backoffFirst = seconds(5);
  t.backoffDoubleBelow = seconds(3);
  Backoff b(t);
  for (int i = 0; i < 3; i++) EXPECT_EQ(b.Next(seconds(0)), seconds(5));
}

}  // namespace
}  // namespace zelk

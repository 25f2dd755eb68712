/*
 * Fills a buffer to its cap and past it, checking that each write reports its full length while
 * only the bytes that fit are kept.
 */
#include "platform/capped_buffer.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

constexpr size_t kCap = 1 << 20;

TEST(CappedBufferTest, KeepsTheFirstBytesAndAcceptsAll) {
  CappedBuffer c(kCap);
  EXPECT_EQ(c.Write(std::string(1000000, 'a')), 1000000u);
  EXPECT_FALSE(c.over());
  EXPECT_EQ(c.Write(std::string(48576, 'b')), 48576u);  // exactly full
  EXPECT_FALSE(c.over());
  EXPECT_EQ(c.Write("x"), 1u);  // no room: accepted, dropped
  EXPECT_TRUE(c.over());
  EXPECT_EQ(c.bytes().size(), kCap);
  EXPECT_LE(c.bytes().capacity(), kCap);

  CappedBuffer d(kCap);
  d.Write(std::string(kCap - 2, 'a'));
  // Two bytes are free: "xy" is kept, "z" dropped, and 3 returned.
  EXPECT_EQ(d.Write("xyz"), 3u);  // part fits
  EXPECT_TRUE(d.over());
  EXPECT_EQ(d.bytes().substr(kCap - 3), "axy");
}

}  // namespace
}  // namespace zelk

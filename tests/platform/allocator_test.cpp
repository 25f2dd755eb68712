#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk {
namespace {

TEST(Allocator, LargeBuffersComeFromTheHeap) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "tuned for glibc only";
#else
  tuneAllocator();
  const size_t mapped = mallinfo2().hblks;
  auto* block = static_cast<volatile char*>(std::malloc(4 << 20));
  ASSERT_NE(block, nullptr);
  block[0] = 1;  // keeps the allocation from being elided
  EXPECT_EQ(mallinfo2().hblks, mapped) << "a 4 MiB block was mapped on its own";
  std::free(const_cast<char*>(block));
#endif
}

}  // namespace
}  // namespace zelk

#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk {
namespace {

#if defined(__GLIBC__)
// How many heaps (arenas) the C library's allocator has made so far.
int heaps() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  malloc_info(0, f);
  std::fclose(f);
  int n = 0;
  for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; p++) n++;
  std::free(text);
  return n;
}
#endif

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

// Threads that allocate at once share the one heap whose freed memory the limit bounds,
// rather than each getting an arena that keeps freed memory of its own.
TEST(Allocator, ThreadsShareOneHeap) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "tuned for glibc only";
#else
  tuneAllocator();
  const int before = heaps();
  constexpr int kThreads = 8;
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&] {
      sync.arrive_and_wait();
      auto* block = static_cast<volatile char*>(std::malloc(64 << 10));
      block[0] = 1;
      sync.arrive_and_wait();  // every thread holds its block at the same time
      std::free(const_cast<char*>(block));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(heaps(), before);
#endif
}

}  // namespace
}  // namespace zelk

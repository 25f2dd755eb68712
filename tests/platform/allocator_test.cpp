// The allocator settings take effect: a thread's blocks come from the one arena, and a
// piece-sized block from the heap rather than a mapping of its own.
#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#include <stdio.h>
#endif

namespace zelk {
namespace {

#if defined(__GLIBC__)
// How many arenas malloc_info reports.
int arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  malloc_info(0, f);
  fclose(f);
  std::string info(text, size);
  free(text);
  int n = 0;
  for (size_t at = info.find("<heap nr="); at != std::string::npos;
       at = info.find("<heap nr=", at + 1))
    n++;
  return n;
}
#endif

TEST(AllocatorTest, OneArenaAndPiecesFromTheHeap) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "glibc only";
#else
  tuneAllocator();
  std::thread([] {
    void* piece = std::malloc(8 << 20);
    static_cast<char*>(piece)[0] = 1;
    EXPECT_EQ(mallinfo2().hblks, 0u);  // not a mapping of its own
    std::free(piece);
  }).join();
  EXPECT_EQ(arenas(), 1);
#endif
}

}  // namespace
}  // namespace zelk

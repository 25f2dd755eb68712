// The block type against libBlocksRuntime, in a binary without GNUstep (whose _Block_copy
// does not copy a stack block): the runtime's copy outlives the stack block and shares its
// C++ state, and the state goes exactly once, with the last copy.
#include "objc/block.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Counts the live copies of a captured value.
struct tracker {
  int* alive;
  explicit tracker(int* a) : alive(a) { ++*alive; }
  tracker(const tracker& o) : alive(o.alive) { ++*alive; }
  ~tracker() { --*alive; }
};

TEST(BlockTest, ACopyOutlivesTheStackBlockAndDisposeRunsOnce) {
  int alive = 0;
  std::string seen;
  id heap = nil;
  {
    tracker t(&alive);
    Block<long(id, long)> block([t, &seen](id obj, long n) {
      seen += obj == nil ? "nil," : "obj,";
      return n * 2 + (t.alive != nullptr);
    });
    EXPECT_EQ(callBlock<long>(block.get(), nil, 20L), 41);
    heap = static_cast<id>(_Block_copy(block.get()));
    ASSERT_NE(heap, nil);
    EXPECT_NE(heap, block.get());
  }
  EXPECT_EQ(alive, 1);  // the copy still holds the state
  EXPECT_EQ(callBlock<long>(heap, heap, 1L), 3);
  // Copying a heap block only counts a reference.
  id again = static_cast<id>(_Block_copy(heap));
  EXPECT_EQ(again, heap);
  _Block_release(again);
  EXPECT_EQ(alive, 1);
  _Block_release(heap);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(seen, "nil,obj,");
}

TEST(BlockTest, AStackBlockNeverCopiedGoesWithItsScope) {
  int alive = 0;
  {
    Block<void(BOOL)> block([t = tracker(&alive)](BOOL) {});
    callBlock<void>(block.get(), YES);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(BlockTest, LayoutAndSignatureFollowTheAbi) {
  Block<void(id, NSInteger)> block([](id, NSInteger) {});
  auto* head = reinterpret_cast<objcBlock*>(block.get());
  EXPECT_EQ(head->isa, static_cast<void*>(_NSConcreteStackBlock));
  EXPECT_TRUE(head->flags & kBlockHasCopyDispose);
  EXPECT_TRUE(head->flags & kBlockHasSignature);
  EXPECT_EQ(head->descriptor->size, sizeof(objcBlock) + sizeof(void*));
  EXPECT_STREQ(head->descriptor->signature, "v@?@l");
  EXPECT_EQ(callBlock<int>(nil), 0);
}

}  // namespace
}  // namespace zelk

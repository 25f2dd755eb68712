// Blocks as the platform's runtime lays them out (the Blocks ABI), for the completion and
// decision handlers AppKit and WebKit take and give.
//
// Block<R(A...)> is a block made here around a C++ function: it starts as a stack block (it
// lives where the Block object lives); when the platform keeps it, the runtime copies it to
// the heap, and the copy and dispose helpers count that copy's share of the C++ function, so the
// function lives until the last copy is released. callBlock calls a block the platform gave.
// A Block is neither copied nor moved: its address is the block. Threads: a block may be
// called, copied and released on any thread; the function it holds must allow that.
#pragma once

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

#include "objc/encoding.h"
#include "objc/objc_types.h"

// From the blocks runtime (libSystem on macOS; GNUstep base or libBlocksRuntime elsewhere).
extern "C" {
extern void* _NSConcreteStackBlock[];
void* _Block_copy(const void* block);
void _Block_release(const void* block);
}

namespace zelk {

// The fixed head of every block.
struct objcBlock {
  void* isa;
  int flags;
  int reserved;
  void* invoke;  // R (*)(objcBlock* self, A...)
  const struct objcBlockDescriptor* descriptor;
};

struct objcBlockDescriptor {
  unsigned long reserved;
  unsigned long size;
  void (*copy)(void* dst, const void* src);  // with kBlockHasCopyDispose
  void (*dispose)(const void* block);        // with kBlockHasCopyDispose
  const char* signature;                     // with kBlockHasSignature
};

inline constexpr int kBlockHasCopyDispose = 1 << 25;
inline constexpr int kBlockHasCtor = 1 << 26;  // the helpers run C++ code
inline constexpr int kBlockHasSignature = 1 << 30;

template <typename Sig>
class Block;

template <typename R, typename... A>
class Block<R(A...)> {
 public:
  explicit Block(std::function<R(A...)> fn)
      : literal_{{_NSConcreteStackBlock, kBlockHasCopyDispose | kBlockHasCtor | kBlockHasSignature,
                  0, reinterpret_cast<void*>(&invoke), &descriptor},
                 new State{1, std::move(fn)}} {}
  ~Block() { release(literal_.state); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // The block, as a message's argument.
  id get() { return reinterpret_cast<id>(&literal_); }

 private:
  // The function, shared by the stack block and its heap copies.
  struct State {
    std::atomic<long> refs;
    std::function<R(A...)> fn;
  };
  struct Literal {
    objcBlock head;
    State* state;
  };

  static void release(State* s) {
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
  }
  static R invoke(Literal* self, A... args) { return self->state->fn(args...); }
  // The runtime has copied the bytes already: the copy takes its own share of the state.
  static void copy(void* dst, const void*) {
    static_cast<Literal*>(dst)->state->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void dispose(const void* block) { release(static_cast<const Literal*>(block)->state); }

  static inline const objcBlockDescriptor descriptor{0, sizeof(Literal), &copy, &dispose,
                                                     blockEncoding<R, A...>()};
  Literal literal_;
};

// Calls the block `block` (a zero result for nil or a block without a function) with arguments of
// its exact types.
template <typename R, typename... A>
R callBlock(id block, A... args) {
  if (block == nil) {
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
  auto* head = reinterpret_cast<objcBlock*>(block);
  if (head->invoke == nullptr) {
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
  return reinterpret_cast<R (*)(objcBlock*, A...)>(head->invoke)(head, args...);
}

}  // namespace zelk

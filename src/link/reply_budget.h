// The bytes of large replies in the making or waiting to be written, all connections
// together. A request whose reply may be megabytes ("read", "read_chunk", "screenshot")
// reserves its most before it starts and gives it back once its reply went out (or failed
// to); while the reservations would pass kBytes it waits for room. One reservation alone is
// always let through, so a request larger than the bound still runs, by itself.
//
// Threads: safe from any thread.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "protocol/vocabulary.h"

namespace zelk {

class ReplyBudget {
 public:
  static constexpr uint64_t kBytes = 64ull << 20;

  // What a reservation holds; it gives the bytes back when it goes.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (budget_) budget_->release(bytes_);
    }

   private:
    friend class ReplyBudget;
    Hold(ReplyBudget* b, uint64_t bytes) : budget_(b), bytes_(bytes) {}
    ReplyBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // The most memory the reply of `op` with `args` takes while made and written: 0 for the
  // operations whose replies are small.
  static uint64_t Estimate(const OpDef& op, const Json& args);

  // Waits until `bytes` fit (at once for 0), or fails when `ctx` ends first.
  Result<Hold> Reserve(const ContextPtr& ctx, uint64_t bytes) EXCLUDES(mu_);
  uint64_t Reserved() const EXCLUDES(mu_);

 private:
  void release(uint64_t bytes) EXCLUDES(mu_);

  mutable Mutex mu_;
  CondVar room_;  // a reservation was given back, or a waiter's context ended
  uint64_t reserved_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelk

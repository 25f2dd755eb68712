// Runs a callable when the scope ends, on every way out: `Cleanup done([&] { ... });`.
// Cancel() drops it (for the way out where the work is to stay); Invoke() runs it at once, for
// a way out where what follows must not wait for the scope's end.
#pragma once

#include <utility>

namespace zelk {

template <typename F>
class [[nodiscard]] Cleanup {
 public:
  explicit Cleanup(F fn) : fn_(std::move(fn)) {}
  ~Cleanup() {
    if (armed_) fn_();
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  void Cancel() { armed_ = false; }
  void Invoke() {
    if (armed_) fn_();
    armed_ = false;
  }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace zelk

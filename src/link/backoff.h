// The waits between link attempts: backoffFirst, doubled after each wait while below
// backoffDoubleBelow; a session that lasted longer than backoffResetAfter starts the sequence
// again. Kept apart from the link's loop so the sequence is checked without a clock.
#pragma once

#include "protocol/timings.h"

namespace zelk {

class Backoff {
 public:
  explicit Backoff(const PanelTimings& t) : t_(t), next_(t.backoffFirst) {}

  // The wait after a session that lasted `lasted`.
  Duration Next(Duration lasted) {
    if (lasted > t_.backoffResetAfter) next_ = t_.backoffFirst;
    const Duration wait = next_;
    if (next_ < t_.backoffDoubleBelow) next_ *= 2;
    return wait;
  }

 private:
  const PanelTimings& t_;
  Duration next_;
};

}  // namespace zelk

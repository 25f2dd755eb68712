#include "app/front_end.h"

#include <chrono>
#include <cstdio>

namespace zelk {

void endFrontEnd(const ContextPtr& ctx, TaskGroup& tasks, Duration limit) {
  ctx->Cancel();
  if (!tasks.WaitFor(limit)) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    std::fprintf(stderr, "выход: задачи не закончились за %lld мс\n", static_cast<long long>(ms));
  }
}

}  // namespace zelk

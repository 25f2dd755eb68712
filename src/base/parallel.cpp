#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cleanup.h"

namespace zelk {

int CoreCount() {
  return std::max(1, int(std::thread::hardware_concurrency()));  // 0 when unknown
}

void ParallelFor(int count, int threads, const std::function<void(int)>& fn) {
  threads = std::min({threads, CoreCount(), count});
  if (threads <= 1) {
    for (int i = 0; i < count; i++) fn(i);
    return;
  }
  // The joins at the end order every call's writes before the return.
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) fn(i);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  Cleanup joinAll([&] {
    for (auto& t : helpers) t.join();
  });
  for (int t = 1; t < threads; t++) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the rest
    }
  }
  work();
}

}  // namespace zelk

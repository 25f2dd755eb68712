// A polling wait, for a condition no event announces (a file appearing, another process's
// state); where an event does exist, wait on it instead. And a hang guard for a call that
// could block: its answer awaited, with a bound.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace zelk::testing {

// Polls `cond` every few milliseconds until it holds or `limit` passes; answers its last value.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Runs `call` on a thread of its own and gives its answer, or none when it has not answered
// within `limit`, a bound far beyond any real answer: not a timing check, but a call stuck
// (in open(2), in a wait) would otherwise hold the suite. The stuck thread is left behind; it
// owns copies of everything it uses.
template <typename T>
std::optional<T> answerWithin(std::function<T()> call, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  std::thread([done, call = std::move(call)] { done->set_value(call()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace zelk::testing

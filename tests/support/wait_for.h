// A polling wait, for a condition no event announces (a file appearing, another process's
// state); where an event does exist, wait on it instead.
#pragma once

#include <chrono>
#include <functional>

namespace zelk::testing {

// Polls `cond` every few milliseconds until it holds or `limit` passes; answers its last value.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace zelk::testing

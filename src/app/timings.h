// Every duration the program waits for, in one record owned by the App and handed to each
// part as its own share: the talk with the panel (protocol/timings.h), the single running
// copy (update/instance.h), the crash watcher (diag/diag.h) and the front end's below. The
// defaults are the product's values; tests shrink them.
#pragma once

#include "base/context.h"
#include "diag/diag.h"
#include "protocol/timings.h"
#include "update/instance.h"

namespace zelk {

// The front end's durations: the menu bar's on a Mac.
struct FrontEndTimings {
  // The status and the page colour are brought up to date this often.
  Duration statusTick = std::chrono::seconds(1);
  // The window opens by itself at the first greeting, or after this.
  Duration windowWait = std::chrono::seconds(6);
};

struct Timings : PanelTimings, InstanceTimings, WatchTimings, FrontEndTimings {};

}  // namespace zelk

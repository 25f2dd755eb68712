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
  // At the quit, the link, the App's run and the front end's tasks get this long to end
  // before the process ends with whatever still runs.
  Duration quitWait = std::chrono::seconds(3);
};

struct Timings : PanelTimings, InstanceTimings, WatchTimings, FrontEndTimings {};

// A newer copy that asked this one to quit looks for the instance lock for stopWait: the
// quit's wait must end well before, so that the lock is free by then.
static_assert(FrontEndTimings{}.quitWait < InstanceTimings{}.stopWait);

}  // namespace zelk

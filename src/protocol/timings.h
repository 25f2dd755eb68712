// Every duration the run loop, link, pairing, update schedule, menu bar and desktop roles
// wait for, in one record owned by the App. The defaults are the product's values; tests shrink them.
#pragma once

#include "base/context.h"

namespace zelk {

struct Timings {
  // Link reconnect back-off: first wait, doubled while below backoffDoubleBelow, so the
  // waits run 2, 4, ..., 32, 64, 64 s; a connection that lasted over backoffResetAfter
  // starts the sequence again.
  Duration backoffFirst = 2s;
  Duration backoffDoubleBelow = 60s;
  Duration backoffResetAfter = 60s;
  Duration handshake = 20s;   // WebSocket opening handshake
  Duration writeLimit = 60s;  // one outgoing link message
  Duration ping = 25s;        // link keep-alive message
  Duration http = 30s;        // one HTTP exchange with the panel
  Duration busyMark = 4s;     // an agent counts as working this long after an action

  Duration pairRetry = 60s;        // after a failed pairing attempt
  Duration claimEvery = 2s;        // pairing claim polling
  Duration pairDefaultTTL = 600s;  // when the panel gives no lifetime for the code

  Duration updateTick = 30s;    // update task wake-up
  Duration checkWait = 15s;     // manual check waits this long for the panel's answer
  Duration windowGrace = 120s;  // an open window does not hold updates back this long after start
  Duration updateLimit = 600s;  // update package download
  Duration cleanupDelay = 30s;  // replaced bundles are removed this long after start

  // The single running copy: a start with --updated retries the instance lock every
  // lockRetry for up to lockWait (60 retries); the installer, having asked the running copy
  // to quit, looks for the lock every stopRetry for up to stopWait (25 tries); a second copy
  // lets its show request go out for showWait, and ends quitDelay after asking.
  Duration lockRetry = 500ms;
  Duration lockWait = 30s;
  Duration stopRetry = 200ms;
  Duration stopWait = 5s;
  Duration showWait = 300ms;
  Duration quitDelay = 1s;
  Duration watchProbe = 400ms;  // the crash watcher looks whether the application still runs

  Duration statusTick = 1s;  // the menu-bar status and the page colour are brought up to date
  Duration windowWait = 6s;  // the window opens by itself at the first greeting, or after this
};

}  // namespace zelk

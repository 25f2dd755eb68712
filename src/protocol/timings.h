// Every duration of the talk with the panel: the run loop's, the link's, pairing's and the
// update schedule's, shared by those peers. The App's record holds them with the others
// (app/timings.h). The defaults are the product's values; tests shrink them.
#pragma once

#include "base/context.h"

namespace zelk {

struct PanelTimings {
  // Link reconnect back-off: first wait, doubled while below backoffDoubleBelow, so the
  // waits run 2, 4, ..., 32, 64, 64 s; a connection that lasted over backoffResetAfter
  // starts the sequence again.
  Duration backoffFirst = std::chrono::seconds(2);
  Duration backoffDoubleBelow = std::chrono::seconds(60);
  Duration backoffResetAfter = std::chrono::seconds(60);
  Duration handshake = std::chrono::seconds(20);   // WebSocket opening handshake
  Duration writeLimit = std::chrono::seconds(60);  // one outgoing link message
  Duration ping = std::chrono::seconds(25);        // link keep-alive message
  Duration http = std::chrono::seconds(30);        // one HTTP exchange with the panel
  Duration busyMark =
      std::chrono::seconds(4);  // an agent counts as working this long after an action

  Duration pairRetry = std::chrono::seconds(60);  // after a failed pairing attempt
  Duration claimEvery = std::chrono::seconds(2);  // pairing claim polling
  Duration pairDefaultTTL =
      std::chrono::seconds(600);  // when the panel gives no lifetime for the code

  Duration updateTick = std::chrono::seconds(30);  // update task wake-up
  Duration checkWait =
      std::chrono::seconds(15);  // manual check waits this long for the panel's answer
  Duration windowGrace =
      std::chrono::seconds(120);  // an open window does not hold updates back this long after start
  Duration updateLimit = std::chrono::seconds(600);  // update package download
  Duration cleanupDelay =
      std::chrono::seconds(30);  // replaced bundles are removed this long after start
};

}  // namespace zelk

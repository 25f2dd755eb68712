// The page's live channel, GET /dev/events: server-sent events on a response that stays
// open. Behind the same guard as the rest of /dev/ (the page reads it with fetch, which
// carries the token in its header). It sends, whenever they change:
//   event: state     the body of /dev/pcs (each computer with "access", the switch as its
//                    last "hello" or "state" gave it, null before any)
//   event: messages  an array of what the computers sent since the last event (at first the
//                    last kLiveBacklog): {"pc": id, "t": type, "bytes": size, "text": the
//                    start of the raw text}
// and a comment line after kLiveQuiet without a change, so a closed tab is noticed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace devpanel {

constexpr size_t kLiveBacklog = 100;
constexpr auto kLiveQuiet = std::chrono::seconds(15);

// What one channel has sent so far.
struct LiveView {
  uint64_t cursor = 0;  // the record's messages looked at
  std::string state;    // the last "state" event's data
};

// The head of the answer; the connection ends with the channel.
std::string liveHead();

}  // namespace devpanel

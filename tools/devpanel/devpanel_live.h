// The page's live channel, GET /dev/events: server-sent events on a response that stays
// open. Behind the same guard as the rest of /dev/ (the page reads it with fetch, which
// carries the token in its header). It sends, whenever they change:
//   event: state     the body of /dev/pcs, each computer with "access", the switch as its
//                    last "hello" or "state" gave it (null before any)
//   event: messages  an array of what the computers sent since the last event (at first the
//                    last kLiveBacklog): {"pc": id, "t": type, "bytes": size, "text": the
//                    start of the raw text}
// and a comment line after kLiveQuiet without a change, so a closed tab is noticed. Runs on
// the io_context thread.
#pragma once

#include <map>
#include <string>

#include "devpanel_impl.h"

namespace devpanel {

constexpr size_t kLiveBacklog = 100;
constexpr auto kLiveQuiet = std::chrono::seconds(15);

// What one channel has sent so far.
struct LiveView {
  size_t cursor = 0;                   // messages_ looked at
  std::string state;                   // the last "state" event's data
  std::map<std::string, bool> access;  // by computer token
};

// The head of the answer; the connection ends with the channel.
std::string liveHead();

template <class Stream>
asio::awaitable<bool> PanelImpl::serveLive(Stream& s) {
  std::string out = liveHead();
  LiveView view;
  for (bool changed = true;;) {
    const uint64_t seen = cv_.Count();
    out += changed ? liveEvents(view) : std::string(": quiet\n\n");
    if (!out.empty()) {
      auto [ec, n] =
          co_await asio::async_write(s, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
      out.clear();
    }
    changed = co_await cv_.After(seen, kLiveQuiet);
  }
}

}  // namespace devpanel

// One open link connection, as the rest of the panel sees it: a writing side that keeps what
// it is given in order. The network side (server/session.h) implements it for each stream.
#pragma once

#include <cstdint>
#include <string>

#include "devpanel.h"

namespace devpanel {

// One thing to do on a link connection's writing side.
struct Outgoing {
  enum Kind { kText, kBinary, kClose, kDrop, kCutFrame, kRaw } kind = kText;
  std::string data;    // kText, kBinary: the message; kClose: the reason; kRaw: bytes
  int code = 0;        // kClose
  uint64_t bytes = 0;  // kCutFrame: announced payload length
  CloseEnd end = CloseEnd::kHandshake;  // kClose
};

class Session {
 public:
  explicit Session(std::string tokenOf) : token(std::move(tokenOf)) {}
  virtual ~Session() = default;
  virtual void Send(Outgoing o) = 0;     // any thread; things sent go out in order
  virtual void Enqueue(Outgoing o) = 0;  // the panel's network thread; after what was sent
  virtual size_t Unsent() = 0;           // any thread: messages not yet being written

  const std::string token;  // the computer's, from the handshake
};

}  // namespace devpanel

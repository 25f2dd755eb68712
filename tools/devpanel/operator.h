// What the console and the MCP endpoint do with the linked computers: send a request and
// await its reply, list the computers, tell which one calls without a computer go to, and
// read the record of what they sent. Any thread, except Await (the network thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "changes.h"
#include "devpanel.h"

namespace devpanel {

// Where a request stands for its waiter.
struct Answer {
  enum State {
    kReply,    // the reply came: `reply` holds it, and it was handed out (once)
    kEnded,    // the connection it went out on ended, or it was withdrawn: no reply will come
    kWaiting,  // not yet: the deadline passed first
  } state = kWaiting;
  Json reply;
};

// Messages of the record after a cursor (see Operator::MessagesAfter).
struct RecordSlice {
  std::vector<std::shared_ptr<const RecordedMessage>> messages;  // oldest first
  uint64_t next = 0;                                             // the cursor to read on from
};

class Operator {
 public:
  virtual ~Operator() = default;

  // Sends {"t":"req","id",...} to `pc` ("" = the current computer). The id is the panel's
  // own, not guessable; only that connection's "res" with it is taken as the reply.
  virtual Result<int64_t> Ask(const std::string& pc, const std::string& op, const Json& args,
                              const std::string& who) = 0;
  // Network thread: the reply to `id` once it has come or its connection ended, or kWaiting
  // at `deadline`. The waiter is woken by the reply's arrival.
  virtual boost::asio::awaitable<Answer> Await(int64_t id, zelk::Clock::time_point deadline) = 0;
  // Gives up the request: its reply is no longer taken, and a waiter finds it ended.
  virtual void Withdraw(int64_t id) = 0;

  // Every known computer, in the order they became known.
  virtual std::vector<PcInfo> Computers() const = 0;
  // The token calls without a computer go to: the newest open connection's ("" when none).
  virtual std::string CurrentPc() const = 0;
  // The messages recorded after `cursor` (0: from the start), at most the newest `limit`.
  virtual RecordSlice MessagesAfter(uint64_t cursor, size_t limit) const = 0;
  // Signalled on every recorded change.
  virtual Changes& changes() = 0;
};

}  // namespace devpanel

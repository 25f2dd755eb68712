// One agent's request: the access gate, the note for the person, the operation, one reply.
//
// Threads: Handle runs on the link's workers, many at once; Working, InFlight and Busy may
// be asked from any task.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "link/reply_budget.h"
#include "ops/ops.h"
#include "ops/table.h"
#include "protocol/message.h"
#include "protocol/send.h"
#include "store/config.h"
#include "store/journal.h"

namespace zelk {

// Records an agent's action for the person: status line, busy mark and journal line.
using NoteActFn =
    std::function<void(const std::string& who, const std::string& what, const std::string& detail)>;

class RequestHandler {
 public:
  RequestHandler(Config& cfg, Ops& ops, Journal& journal, NoteActFn noteAct)
      : cfg_(cfg), ops_(ops), journal_(journal), noteAct_(std::move(noteAct)) {}

  // Answers `r` with exactly one "res" through `send`; `op` is its operation as findOp
  // found it, null for a name that is not in the table. With access off, every operation but
  // the ungated ones (and so every unknown name) is refused, uncounted and unnoted, and a
  // refusal that cannot be sent is dropped. Otherwise the request counts as in flight until
  // the reply went out, is noted unless its operation comes in streams, and runs under `ctx`
  // (the connection's reader context), an unknown name failing with unknownOpText; a reply
  // that cannot be sent is journaled as "ответ не отправлен". An operation with a large
  // reply first waits for room in the reply budget (after its note).
  void Handle(const ContextPtr& ctx, const request& r, const OpEntry* op, const SendFn& send);
  // Answers `r`, which could not even wait for a worker, with busyText(); nothing was done,
  // so a reply that cannot be sent is dropped.
  static void Busy(const request& r, const SendFn& send);
  static std::string busyText();

  // Requests past the gate whose reply has not gone out yet.
  int32_t InFlight() const { return inflight_.load(); }
  bool Working() const { return InFlight() > 0; }

 private:
  Config& cfg_;
  Ops& ops_;
  Journal& journal_;
  const NoteActFn noteAct_;
  std::atomic<int32_t> inflight_{0};
  ReplyBudget budget_;
};

}  // namespace zelk

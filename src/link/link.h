// The link with the panel: the reconnect loop, one connection's life (dial, greeting, ping,
// reader and dispatch) and the agents' requests it carries.
//
// What the link needs from the rest of the program is LinkHost; the App implements it.
// Threads: Run is called by one task at a time; Sender, Working, InFlight, Handle and Hello
// from any task. `mu_` guards the current send function only, and no host method is called
// while it is held. Tasks started for requests and notices belong to the link and end before
// it does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "link/request_handler.h"
#include "net/transport.h"
#include "ops/ops.h"
#include "ops/table.h"
#include "protocol/latest.h"
#include "protocol/message.h"
#include "protocol/notice.h"
#include "protocol/send.h"
#include "protocol/timings.h"
#include "store/config.h"
#include "store/journal.h"

namespace zelk {

class requestRunner;

// The link's side of the program. Methods may be called from any of the link's tasks.
class LinkHost {
 public:
  virtual ~LinkHost() = default;
  // Whether the panel has welcomed the current connection, and the last failure ("" for none).
  virtual void ShowOnline(bool online, const std::string& problem) = 0;
  // An agent's request passed the gate (status line, busy mark, journal line).
  virtual void NoteAct(const std::string& who, const std::string& what,
                       const std::string& detail) = 0;
  // The panel's owner switched access to `on`; called only when that changes the switch.
  virtual void AccessFromPanel(bool on, const std::string& who) = 0;
  // The panel announced an update offer; the empty one withdraws it.
  virtual void Offered(const Latest& offer) = 0;
  // A notice of the panel for the person, on a task of its own.
  virtual void Notify(const Notice& notice) = 0;
  // The panel no longer accepts the token.
  virtual void ForgetPairing() = 0;
  // The diagnostic report sent once per process after the first welcome; "" sends none.
  virtual std::string DiagnosticReport() = 0;
  // The once-per-process diagnostic step has run (whether or not it sent a report).
  virtual void DiagnosticDone() = 0;
};

class Link {
 public:
  Link(Config& cfg, Journal& journal, Ops& ops, Transport& transport, const PanelTimings& timings,
       LinkHost& host);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Runs connections one after another, waiting between them with a back-off, until `ctx`
  // ends (then shows offline) or the panel unlinks the computer (then journals it, forgets
  // the pairing and shows the error). Returns once the requests and notices of its
  // connections have ended too.
  void Run(const ContextPtr& ctx) EXCLUDES(mu_);

  // The send function of the connection now greeted; empty while there is none.
  SendFn Sender() const EXCLUDES(mu_);
  // Agents' requests being handled.
  int32_t InFlight() const { return handler_.InFlight(); }
  bool Working() const { return handler_.Working(); }
  // Handles one request as the reader of a connection does, replying through `send`.
  void Handle(const ContextPtr& ctx, const request& r, const SendFn& send) {
    handler_.Handle(ctx, r, findOp(r.Op), send);
  }
  // The greeting that opens every connection: the computer's facts from Ops::Info, the
  // version, the access switch and "remote_access".
  Json Hello();

 private:
  // One connection's life, in the order it goes through. session returns what ended it:
  // errUnlinked when the panel no longer takes the token, else the (shortened) failure.
  std::optional<Error> session(const ContextPtr& ctx) EXCLUDES(mu_);
  Result<std::unique_ptr<WsConn>> dial(const ContextPtr& ctx, const std::string& token);
  // Sends Hello(); only a greeted connection is offered to others as Sender().
  Result<void> greet(const SendFn& send) EXCLUDES(mu_);
  void publish(SendFn send) EXCLUDES(mu_);
  std::optional<Error> readUntilEnd(WsConn& ws, const ContextPtr& readerCtx, const SendFn& send,
                                    requestRunner& runner);
  // Acts on one message; an error ends the connection with it.
  std::optional<Error> dispatch(request r, const ContextPtr& readerCtx, const SendFn& send,
                                requestRunner& runner);
  void welcomed(const request& r, const SendFn& send);

  Config& cfg_;
  Journal& journal_;
  Ops& ops_;
  Transport& transport_;
  const PanelTimings timings_;
  LinkHost& host_;
  RequestHandler handler_;

  mutable Mutex mu_;
  SendFn send_ GUARDED_BY(mu_);
  std::once_flag diagOnce_;

  // Declared last so they end before anything they use.
  TaskGroup tasks_;
};

}  // namespace zelk

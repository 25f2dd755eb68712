// Pairing by code: the panel hands out a code, the person confirms it on the panel's pairing
// page, and polling the panel brings the computer's token, which is stored and saved.
//
// What pairing needs from the rest of the program is PairingHost; the App implements it.
// Threads: Pair may be called from any task; a second call while one runs is refused. `mu_`
// guards the in-progress mark only, and no host method is called while it is held.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "net/transport.h"
#include "protocol/pairing.h"
#include "protocol/pc_facts.h"
#include "protocol/timings.h"
#include "store/config.h"
#include "store/journal.h"

namespace zelk {

// Pairing's side of the program. Methods are called on the task that runs Pair.
class PairingHost {
 public:
  virtual ~PairingHost() = default;
  // The code the person is to confirm in the panel; "" once the attempt has ended, on every
  // way out.
  virtual void ShowPairCode(const std::string& code) = 0;
  // Shows the person the panel's pairing page for the code.
  virtual void OpenPairPage(const std::string& url) = 0;
  // The computer's facts, which the pairing start tells the panel.
  virtual PcFacts Facts() = 0;
};

// How pairing ended: whether the pairing page was opened, and the error (none on success).
struct PairOutcome {
  bool opened = false;
  std::optional<Error> error;
};

class Pairing {
 public:
  // `restart` is the person's request to pair again: it ends polling.
  Pairing(Config& cfg, Journal& journal, Transport& transport, const PanelTimings& timings,
          Waitable& restart, PairingHost& host)
      : cfg_(cfg),
        journal_(journal),
        transport_(transport),
        timings_(timings),
        restart_(restart),
        host_(host) {}

  // One pairing attempt; opens the pairing page for the code only when `openPage`. On success
  // the token, computer id and name are stored and saved, and "ПК подключён к панели" is
  // journaled. Errors: "привязка уже идёт" while another attempt runs; "панель недоступна: "
  // and the cause when the code cannot be had; the panel's refusal text; errCodeExpired when
  // the code expired or its lifetime passed; errPairRestarted on `restart`; the context's
  // error; "токен не сохранён: " and the cause (the token then stays in memory).
  PairOutcome Pair(const ContextPtr& ctx, bool openPage) EXCLUDES(mu_);

 private:
  // The steps of Pair: a code from the panel, polling until it is confirmed, the token kept.
  Result<pairStartReply> requestCode(const ContextPtr& ctx);
  std::optional<Error> pollClaims(const ContextPtr& ctx, const pairStartReply& start);
  std::optional<Error> keepToken(const pairClaimReply& claim);
  Result<Json> post(const ContextPtr& ctx, const std::string& path, const Json& body);

  Config& cfg_;
  Journal& journal_;
  Transport& transport_;
  const PanelTimings timings_;
  Waitable& restart_;
  PairingHost& host_;

  Mutex mu_;
  bool inProgress_ GUARDED_BY(mu_) = false;
};

}  // namespace zelk

// The panel's replies to pairing: "/api/pcs/pair/start" and "/api/pcs/pair/claim". Pure
// functions on values, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zelk {

struct pairStartReply {
  bool OK = false;
  std::string Code;
  std::string Secret;
  int64_t TTL = 0;
  std::string Error;
};

struct pairClaimReply {
  bool OK = false;
  bool Wait = false;
  bool Expired = false;
  std::string ID;
  std::string Token;
  std::string Name;
  std::string Error;
};

// The replies as decoded from a reply's JSON: null is the empty reply, a null member leaves
// its field empty; a member of the wrong type, or a "ttl" beyond the signed 64-bit range, fails
// with "ответ панели: поле "<key>" не ...", anything but an object or null with "ответ
// панели не объект JSON". Unknown members are ignored.
Result<pairStartReply> decodeStart(const Json& v);
Result<pairClaimReply> decodeClaim(const Json& v);

// How long the code of `start` stays valid: its "ttl" in seconds, `fallback` when that is zero
// or negative, and at most a year, so that now plus the lifetime cannot overflow.
Duration codeLifetime(const pairStartReply& start, Duration fallback);

}  // namespace zelk

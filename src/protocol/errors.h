// The sentinel errors by which the link, pairing and the run loop tell each other how a
// phase ended; compare with Error::Is, also after wrapping.
#pragma once

#include "base/error.h"

namespace zelk {

extern const Error& errUnlinked;       // "ПК отвязан в панели"
extern const Error& errPairRestarted;  // "привязка начата заново"
extern const Error& errCodeExpired;    // "код привязки устарел: ..."

}  // namespace zelk

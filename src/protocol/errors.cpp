#include "protocol/errors.h"

namespace zelk {

// Never destroyed: a task that outlives the end of main still compares with them.
const Error& errUnlinked = *new Error(Error::Sentinel("ПК отвязан в панели"));
const Error& errPairRestarted = *new Error(Error::Sentinel("привязка начата заново"));
const Error& errCodeExpired = *new Error(
    Error::Sentinel("код привязки устарел: нажмите «Подключить к панели» в меню значка"));

}  // namespace zelk

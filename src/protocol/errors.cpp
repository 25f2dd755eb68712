/*
 * Defines the link and pairing sentinels in one place, so comparisons everywhere refer to the same
 * objects.
 */
#include "protocol/errors.h"

namespace zelk {

const Error errUnlinked = Error::Sentinel("ПК отвязан в панели");
const Error errPairRestarted = Error::Sentinel("привязка начата заново");
const Error errCodeExpired =
    Error::Sentinel("код привязки устарел: нажмите «Подключить к панели» в меню значка");

}  // namespace zelk

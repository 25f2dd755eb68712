// The send function of a link connection: what the request handler, the access switch and
// the update check hold to put one message on the wire.
#pragma once

#include <functional>

#include "base/error.h"
#include "base/json.h"

namespace zelk {

// Sends one message on the connection that made it. Returns the encoding's or the write's
// error; after the connection ended every call fails.
using SendFn = std::function<Result<void>(const Json& msg)>;

}  // namespace zelk

// The panel's JSON requests, made one way: a POST of a JSON body with its content type.
// A pure function; any thread.
#pragma once

#include <string>

#include "base/json.h"
#include "net/transport.h"

namespace zelk {

// A POST of DumpJson(body) to `url` with "Content-Type: application/json" followed by
// `headers` in order.
HttpRequest JsonPost(std::string url, const Json& body, const Headers& headers);

}  // namespace zelk

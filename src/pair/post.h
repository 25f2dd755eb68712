// The panel's JSON-over-HTTP requests (pairing start and claim).
//
// Threads: a free function without state of its own; call it from any task.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "net/transport.h"

namespace zelk {

// POSTs `body` as JSON to `url` with the "ZELKPC/<version>" agent, within `limit` and under
// `ctx`, and returns the decoded answer, also for a status below 500. Fails with the
// transport's error (cut to 200 bytes, the body's "secret" replaced by "***"; "ответ больше
// %d байт" for an answer over kMaxCollectedBody), "панель ответила %d" for a status of 500
// or more, "пустой ответ панели", or "ответ панели " and ParseJson's error.
Result<Json> PostJson(Transport& t, const ContextPtr& ctx, const std::string& url, const Json& body,
                      Duration limit);

}  // namespace zelk

// The handlers of the operations, bound by name to the rows of the vocabulary
// (protocol/vocabulary.h), which says what exists; this table says what carries each one out.
// Ops::Do runs what it finds here; the link looks each request up here once. Built at first
// use, constant afterwards; safe from any thread.
#pragma once

#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "ops/ops.h"
#include "protocol/vocabulary.h"

namespace zelk {

// Reads its arguments from the whole argument object and runs the operation; gives the
// result (null for operations without one) or the error, both unchanged. Desktop handlers
// expect the input lock held and the screen-lock test done (Ops::Do does both). `ops` is the
// Ops that dispatches (only "info" needs it: it keeps the computer's facts).
using OpHandler = Result<Json> (*)(Ops& ops, const ContextPtr& ctx, const Json& args);

// A handler and the name of the operation it carries out.
struct OpBinding {
  std::string_view name;
  OpHandler handler;
};

// Every handler, each under its operation's name.
std::span<const OpBinding> opBindings();

// A row of the vocabulary with its handler.
struct OpEntry {
  const OpDef& def;
  OpHandler handler;
};

// The rows of the vocabulary that have a handler (all of them), in the vocabulary's order.
std::span<const OpEntry> opTable();

// The entry named exactly `name` (case-sensitive, no trimming), or null.
const OpEntry* findOp(std::string_view name);

}  // namespace zelk

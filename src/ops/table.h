// The operation vocabulary: every name an agent may send, with its handler and its flags.
// This table is the one place that knows which operations exist; Ops::Do, opFlags (and so
// the link's access gate and journal) read it. Constant; safe from any thread.
#pragma once

#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "ops/ops.h"

namespace zelk {

// Reads its arguments from the whole argument object and runs the operation; gives the
// result (null for operations without one) or the error, both unchanged. Desktop handlers
// expect the input lock held and the screen-lock test done (Ops::Do does both). `ops` is the
// Ops that dispatches (only "info" needs it: it keeps the computer's facts).
using OpHandler = Result<Json> (*)(Ops& ops, const ContextPtr& ctx, const Json& args);

struct OpEntry {
  std::string_view name;
  OpHandler handler;
  OpFlags flags;
};

// Every operation, in the order of the vocabulary.
std::span<const OpEntry> opTable();

// The entry named exactly `name` (case-sensitive, no trimming), or null.
const OpEntry* findOp(std::string_view name);

}  // namespace zelk

// The operation vocabulary: every name an agent may send, with its handler, its flags and a
// description of its arguments. This table is the one place that knows which operations
// exist; Ops::Do, opFlags (and so the link's access gate and journal) read it, and so does
// the development panel, which offers each operation as a tool. Constant; safe from any
// thread.
#pragma once

#include <optional>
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

// One argument as the handler reads it (with the lenient readers of ops/ops.h). A number
// out of [lo, hi] is not refused: the handler takes its default instead, or clamps where
// `note` says so.
struct OpArg {
  enum Kind { kText, kNumber, kInteger, kFlag };
  std::string_view name;
  Kind kind;
  std::string_view note;  // one line for whoever calls the operation
  std::optional<double> def = std::nullopt;
  std::optional<double> lo = std::nullopt, hi = std::nullopt;
  bool required = false;  // the operation fails without it
};

struct OpEntry {
  std::string_view name;
  OpHandler handler;
  OpFlags flags;
  std::string_view summary;  // one line: what the operation does
  std::span<const OpArg> args;
};

// Every operation, in the order of the vocabulary.
std::span<const OpEntry> opTable();

// The entry named exactly `name` (case-sensitive, no trimming), or null.
const OpEntry* findOp(std::string_view name);

}  // namespace zelk

// The operation vocabulary: every name an agent may send, with its flags, one line on what it
// does and a description of its arguments, and the defaults and ceilings those descriptions
// show. It is the one place that knows which operations exist: the operations layer binds a
// handler to each row (ops/table.h), the link's gate and journal read the flags, and the
// development panel offers each row as a tool. Constant; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"

namespace zelk {

// "read": bytes read when "max_bytes" is out of range, and the largest allowed.
inline constexpr int64_t kReadDefault = 1 << 20;
inline constexpr int64_t kReadCeiling = 10 << 20;
// "read_chunk": the piece length when "size" is not within 1..4 MiB, and the largest allowed.
inline constexpr int64_t kChunkDefault = 512 << 10;
inline constexpr int64_t kChunkCeiling = 4 << 20;
// "run": the time limit when none is given, and the longest.
inline constexpr Duration kRunDefaultTimeout = std::chrono::seconds(120);
inline constexpr Duration kRunMaxTimeout = std::chrono::seconds(3600);
// "screenshot": the default limit of the picture's longer side, in pixels.
inline constexpr int kShotMax = 1568;

// What the rest of the program knows of an operation besides running it.
struct OpFlags {
  bool desktop = false;            // needs the desktop; runs under the input lock
  bool refusedWhenLocked = false;  // refused while the screen is locked
  bool unjournaled = false;        // comes in streams: not noted in the journal or status
  bool ungated = false;            // answered also while access for agents is off
  // Answered from what the process keeps, waiting on no file, process or tool, as long as
  // there is no desktop backend (with one it also asks the desktop).
  bool quick = false;
  bool lasting = false;  // may take minutes (a command): runs apart from the others
};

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

// One operation of the vocabulary.
struct OpDef {
  std::string_view name;
  OpFlags flags;
  std::string_view summary;  // one line: what the operation does
  std::span<const OpArg> args;
};

// Every operation, in the order of the vocabulary.
std::span<const OpDef> vocabulary();

// The operation named exactly `name` (case-sensitive, no trimming), or null.
const OpDef* findOpDef(std::string_view name);

// The answer to a name outside the vocabulary: "неизвестная операция <name>".
std::string unknownOpText(std::string_view name);

}  // namespace zelk

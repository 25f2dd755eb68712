// The executor of agents' operations: chooses the handler for an operation name, reads the
// loosely typed arguments, and serialises the desktop operations under `input`.
// Do may be called from many tasks at once: file operations, commands and "info" take no
// lock; the desktop operations run one at a time, and only where platform().desktop holds.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"

namespace zelk {

// What the rest of the program knows of an operation besides running it.
struct OpFlags {
  bool desktop = false;            // needs the desktop; runs under the input lock
  bool refusedWhenLocked = false;  // refused while the screen is locked
  bool unjournaled = false;        // comes in streams: not noted in the journal or status
  bool ungated = false;            // answered also while access for agents is off
};

// The flags of `op`; an unknown name has none set.
OpFlags opFlags(const std::string& op);

class Ops {
 public:
  // The operation's result (a JSON value; null for operations without one), or the
  // handler's error unchanged. Names are compared exactly; others fail with
  // "неизвестная операция <op>". Desktop operations without a desktop fail with
  // "операции с экраном, мышью, клавиатурой, окнами и буфером обмена работают только на Mac".
  // `ctx` reaches the command runner and the desktop tools, which stop when it ends.
  Result<Json> Do(const ContextPtr& ctx, const std::string& op, const Json& args);
  // The computer's description: "name", "os", "machine", "winuser", "screens". Never fails.
  Json Info();

 private:
  Mutex input_;  // one desktop operation at a time
};

// Lenient argument readers; they never fail. str: a string value, else "". num: any JSON
// number as a double, else `def`. boolArg: a boolean value, else false (so "true" and 1
// are false). Arguments that are not an object read as empty.
std::string str(const Json& args, const std::string& key);
double num(const Json& args, const std::string& key, double def);
bool boolArg(const Json& args, const std::string& key);

}  // namespace zelk

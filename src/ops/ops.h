// The executor of agents' operations: runs the handler the table (ops/table.h) binds to an
// operation, the desktop operations one at a time under `input`.
// Do may be called from many tasks at once: file operations, commands and "info" take no
// lock; the desktop operations run one at a time, and only where there is a desktop backend
// (desktop/desktop.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "protocol/pc_facts.h"

namespace zelk {

struct OpEntry;

class Ops {
 public:
  // The result of the operation `op` found in the table (a JSON value; null for operations
  // without one), or the handler's error unchanged. Desktop operations without a desktop
  // backend fail with noDesktopText() ("операции с экраном, ... здесь недоступны: <why>");
  // then the input lock is taken, and screen work while the screen is locked fails with
  // "экран Mac заблокирован: ...".
  // `ctx` reaches the command runner and the desktop tools, which stop when it ends.
  Result<Json> Do(const ContextPtr& ctx, const OpEntry& op, const Json& args);
  // The same for the operation named exactly `op`; another name fails with unknownOpText
  // ("неизвестная операция <op>").
  Result<Json> Do(const ContextPtr& ctx, const std::string& op, const Json& args);
  // The computer's description: "name", "os", "machine", "winuser" from Facts, and
  // "screens", the displays, read every time; on Linux also "desktop", the backend's name
  // (desktop/choose.h). Never fails; takes no lock.
  Json Info();
  // The host name, system, machine identifier and login name, read at the first call and
  // kept: they do not change while the program runs, and on a Mac two of them cost a tool
  // run each. Never fails; takes no lock.
  const PcFacts& Facts();
  // Whether `op` (null for an unknown name: not quick) answers at once here: it is quick and
  // no desktop backend is in use.
  bool Quick(const OpEntry* op) const;

 private:
  Mutex input_;  // one desktop operation at a time
  std::once_flag factsRead_;
  PcFacts facts_;  // written once under factsRead_, read-only afterwards
};

// Lenient argument readers. They never fail: a missing key, a value of another JSON type,
// or arguments that are not an object read as the default.
//   textArg    a string value, else "".
//   numberArg  any JSON number as a double, else `def` (so the text "100" gives `def`).
//   integerArg numberArg truncated toward zero (2.9 gives 2, -0.5 gives 0), saturated at
//              the 64-bit range.
//   flagArg    a boolean value, else false (so the text "true" and the number 1 are false).
std::string textArg(const Json& args, const std::string& key);
double numberArg(const Json& args, const std::string& key, double def);
int64_t integerArg(const Json& args, const std::string& key, int64_t def);
bool flagArg(const Json& args, const std::string& key);

}  // namespace zelk

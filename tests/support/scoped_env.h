// Environment variables set or unset for a scope and put back as they were when it ends, for a
// test whose code under test reads the process's environment. The environment is the whole
// process's: not for tests that run threads reading it meanwhile.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets `name` to `value`, or unsets it when `value` is none.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { Set(name, value); }
  ~ScopedEnv() { Restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets `name` to `value` (unsets it with none) until Restore or the end of the scope.
  void Set(const std::string& name, const std::optional<std::string>& value);
  // Puts back every variable changed, the latest change first; a second call does nothing.
  void Restore();

 private:
  // Each change with the value before it (none: unset).
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zelk::testing

#include "scoped_env.h"

#include <stdlib.h>

namespace zelk::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  const char* before = ::getenv(name.c_str());
  saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
  put(name, value);
}

void ScopedEnv::Restore() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
  saved_.clear();
}

}  // namespace zelk::testing

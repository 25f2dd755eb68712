#include "temp_home.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/app_paths.h"

namespace zelk::testing {

TempHome::TempHome() {
  char tmpl[] = "/tmp/zelk-home-XXXXXX";
  path_ = ::mkdtemp(tmpl);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "http_proxy", "https_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::dataDir() const { return zelk::dataDir(); }

}  // namespace zelk::testing

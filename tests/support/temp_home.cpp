#include "temp_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/app_paths.h"

namespace zelk::testing {

TempHome::TempHome() {
  char tmpl[] = "/tmp/zelk-home-XXXXXX";
  // Its real path: on a Mac /tmp is a link to /private/tmp, and what the system reports back
  // (a working folder, a resolved link) names the folder so.
  char* real = ::realpath(::mkdtemp(tmpl), nullptr);
  path_ = real ? real : tmpl;
  ::free(real);
  env_.Set("HOME", path_);
  for (const char* name : {"XDG_CONFIG_HOME", "http_proxy", "https_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
    env_.Set(name, std::nullopt);
  }
}

TempHome::~TempHome() {
  env_.Restore();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::dataDir() const { return zelk::dataDir(); }

}  // namespace zelk::testing

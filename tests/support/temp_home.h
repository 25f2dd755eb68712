// A private HOME for one test: a fresh temporary folder, set as HOME for the test's life (with
// XDG_CONFIG_HOME and the proxy variables unset, so nothing of the surroundings leaks in),
// removed with everything in it afterwards. Its path is the real one, without links, as a
// real home's is.
#pragma once

#include <string>

#include "scoped_env.h"

namespace zelk::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // The data directory under this HOME.
  std::string dataDir() const;

 private:
  std::string path_;
  ScopedEnv env_;
};

}  // namespace zelk::testing

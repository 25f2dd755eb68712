// A private HOME for one test: a fresh temporary folder, set as HOME (and XDG_CONFIG_HOME
// unset) for the test's life, removed with everything in it afterwards.
#pragma once

#include <string>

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
  std::string oldHome_;
  bool hadHome_ = false;
  std::string oldXdg_;
  bool hadXdg_ = false;
};

// Reads a whole file ("" when it cannot be read).
std::string slurp(const std::string& path);
// Writes a whole file, creating it (0644) or truncating it.
void spit(const std::string& path, const std::string& data);
// The permission bits of a path, or -1.
int modeOf(const std::string& path);

}  // namespace zelk::testing

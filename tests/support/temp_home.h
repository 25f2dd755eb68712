// A private HOME for one test: a fresh temporary folder, set as HOME for the test's life (with
// XDG_CONFIG_HOME and the proxy variables unset, so nothing of the surroundings leaks in),
// removed with everything in it afterwards; and small readers of what a test's program left
// there.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // The variables changed, with their values before (none: unset).
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Reads a whole file ("" when it cannot be read).
std::string readText(const std::string& path);
// Writes a whole file, creating it (0644) or truncating it.
void spit(const std::string& path, const std::string& data);
// The permission bits of a path, or -1.
int modeOf(const std::string& path);

// Polls `cond` every few milliseconds until it holds or `limit` passes; answers its last value.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The journal's lines (without line ends) in the data directory's "actions.log".
std::vector<std::string> journalLines();
// The journal lines containing `needle`.
std::vector<std::string> journalLinesWith(const std::string& needle);
// The journal's entries without their time stamps ("who  what: detail"), oldest first.
std::vector<std::string> journalEntries();
// How many entries equal `entry`.
int journalCount(const std::string& entry);

}  // namespace zelk::testing

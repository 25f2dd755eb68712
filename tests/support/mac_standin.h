// A fixture for the desktop tests: a private HOME and TMPDIR, the platform layer pointed at
// the stand-ins of build/standin with the desktop switched on, a scenario file the stand-ins
// answer from, and the log of every stand-in call. The scripts themselves run under node
// against a recording mock of the scripting bridge; SetUp fails at once without node.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/platform.h"
#include "scoped_env.h"

namespace zelk::testing {

class MacStandinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `sc` as the scenario (the clipboard file's path is added).
  void SetScenario(Json sc);
  // The logged calls, oldest first; only those of `tool` when given.
  std::vector<Json> Calls(const std::string& tool = "") const;
  void ClearCalls() const;
  // Waits until a call of `tool` is logged; false when none comes within 10 s.
  bool WaitForCall(const std::string& tool) const;
  // The scripting-bridge calls of the runs of the script `name` (every script when empty):
  // {"fn", "args"[, "event"]} in the order made, runs oldest first (tests/standin/jxa_mock.js).
  std::vector<Json> Bridge(const std::string& name = "") const;
  // The clipboard file; none when it holds no text.
  std::optional<std::string> Clipboard() const;
  void SetClipboard(const std::optional<std::string>& text) const;
  // Names of the entries in the private temporary folder.
  std::vector<std::string> TempEntries() const;

  std::string root_, home_, tmp_;
  Json scenario_ = Json::object();

 private:
  std::string scenarioPath_, logPath_, clipPath_;
  // What SetUp changed, put back by TearDown so later tests in the process see the real world.
  Platform savedPlatform_;
  ScopedEnv env_;
};

// The stand-in calls logged in `logPath`, oldest first; only those of `tool` when given.
std::vector<Json> standinCalls(const std::string& logPath, const std::string& tool = "");

// The one display of a 14-inch laptop: 1512×982 points at scale 2.
Json laptopDisplay();
// What a screenshot of that display with the defaults reports besides its picture, in order.
Json laptopShotFields();

}  // namespace zelk::testing

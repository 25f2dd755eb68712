#include "mac_standin.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/jxa.h"
#include "platform/platform.h"
#include "standin/standin.h"
#include "standin_platform.h"

namespace zelk::testing {

namespace fs = std::filesystem;

void MacStandinTest::SetUp() {
  ASSERT_FALSE(standin::nodePath().empty()) << standin::kNoNode;
  std::string templ = (fs::temp_directory_path() / "zelk-mac-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  root_ = templ;
  home_ = root_ + "/home";
  tmp_ = root_ + "/tmp";
  fs::create_directories(home_);
  fs::create_directories(tmp_);
  scenarioPath_ = root_ + "/scenario.json";
  logPath_ = root_ + "/calls.log";
  clipPath_ = root_ + "/clipboard";
  savedPlatform_ = platform();
  env_.Set("HOME", home_);
  env_.Set("TMPDIR", tmp_);
  env_.Set("ZELK_STANDIN_SCENARIO", scenarioPath_);
  env_.Set("ZELK_STANDIN_LOG", logPath_);

  pointAtStandins(platform());
  setJxaLimit(std::chrono::seconds(10));
  SetScenario(Json::object());
}

void MacStandinTest::TearDown() {
  platform() = savedPlatform_;
  env_.Restore();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void MacStandinTest::SetScenario(Json sc) {
  // scenario_ keeps the value as the test gave it; the clipboard path goes only into the file.
  scenario_ = sc;
  sc["clipboard"] = clipPath_;
  std::ofstream(scenarioPath_, std::ios::trunc) << sc.dump();
}

std::vector<Json> MacStandinTest::Calls(const std::string& tool) const {
  return standinCalls(logPath_, tool);
}

std::vector<Json> standinCalls(const std::string& logPath, const std::string& tool) {
  std::vector<Json> out;
  std::ifstream in(logPath);
  std::string line;
  while (std::getline(in, line)) {
    // Parses without exceptions. A line that another process has only half written is skipped, and
    // a later call reads it whole.
    Json v = Json::parse(line, nullptr, false);
    if (v.is_discarded()) continue;
    if (tool.empty() || v.value("tool", "") == tool) out.push_back(v);
  }
  return out;
}

std::vector<Json> MacStandinTest::Bridge(const std::string& name) const {
  std::vector<Json> out;
  // Flattens the runs: two runs with 2 and 3 calls give 5 entries, with nothing to mark where one
  // run ends.
  for (const Json& run : Calls("jxa")) {
    if (!name.empty() && run.value("script", "") != name) continue;
    for (const Json& c : run.value("calls", Json::array())) out.push_back(c);
  }
  return out;
}

bool MacStandinTest::WaitForCall(const std::string& tool) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Calls logged before the wait count too, so use ClearCalls first to wait for a new one.
  while (Calls(tool).empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void MacStandinTest::ClearCalls() const {
  std::error_code ec;
  fs::remove(logPath_, ec);
}

std::optional<std::string> MacStandinTest::Clipboard() const {
  std::ifstream in(clipPath_, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void MacStandinTest::SetClipboard(const std::optional<std::string>& text) const {
  std::error_code ec;
  // None removes the file, while an empty string leaves an empty file, which Clipboard returns as
  // "" and not as none.
  if (!text) {
    fs::remove(clipPath_, ec);
    return;
  }
  std::ofstream(clipPath_, std::ios::binary | std::ios::trunc) << *text;
}

std::vector<std::string> MacStandinTest::TempEntries() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path().filename().string());
  return out;
}

Json laptopDisplay() {
  return Json{{"X", 0}, {"Y", 0}, {"W", 1512}, {"H", 982}, {"Scale", 2}, {"Primary", true}};
}

Json laptopShotFields() {
  // The picture keeps the display's proportions: 982 × 1568 / 1512 is about 1018.4, given as 1018.
  // sw and sh are the display's size in points.
  return Json{{"w", 1568},  {"h", 1018}, {"sx", 0},    {"sy", 0},
              {"sw", 1512}, {"sh", 982}, {"screen", 0}};
}

}  // namespace zelk::testing

// The page bridge's script (window/bridge.js), exactly as compiled in, in Debian's chromium driven
// by tests/e2e/browser/bridge.mjs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/process.h"
#include "standin/standin.h"
#include "temp_home.h"
#include "test_files.h"
#include "window/window_rules.h"

namespace zelk::testing {
namespace {

// The page bridge's script, exactly as compiled in, in a real chromium: where a press in the
// page's bar posts a message to the window, and where it leaves the press to the page.
TEST(PageBridge, PressesInTheTopBandMoveOrZoomTheWindow) {
  const std::string node = standin::nodePath();
  ASSERT_FALSE(node.empty()) << "node is not installed: scripts/deps installs it";
  const std::string dir = std::string(ZELK_SOURCE_DIR) + "/tests/e2e/browser";
  ASSERT_TRUE(std::filesystem::exists(dir + "/node_modules/playwright-core/package.json"))
      << "playwright-core is not installed: scripts/deps runs npm ci in tests/e2e/browser";
  TempHome home;
  const std::string script = home.path() + "/bridge.js", result = home.path() + "/result.json";
  spit(script, kBridgeScript);
  auto run = RunProcess(Context::Background(),
                        {.argv = {node, dir + "/bridge.mjs", script, result,
                                  std::string(ZELK_BUILD_DIR) + "/test-artifacts/bridge"},
                         .combineOutput = true});
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(run->Ok()) << run->combined;
  Json got = Json::parse(readText(result));
  EXPECT_EQ(got["errors"], Json::array()) << got.dump();
  struct row {
    const char* press;
    std::vector<std::string> posted;
  };
  for (const row& r :
       {row{"plain at 10", {"drag"}}, row{"plain at 41", {"drag"}}, row{"plain at 42", {}},
        row{"double click", {"drag", "zoom"}}, row{"right button", {}}, row{"button", {}},
        row{"link", {}}, row{"input", {}}, row{"inside data-nodrag", {}},
        row{"default prevented", {}}, row{"own bar", {}}}) {
    ASSERT_TRUE(got.contains(r.press)) << r.press;
    EXPECT_EQ(got[r.press].get<std::vector<std::string>>(), r.posted) << r.press;
  }
}

}  // namespace
}  // namespace zelk::testing

// scripts/demo as people run it, over the programs this build made: it prints the operator
// token and the MCP token to paste and one line once the agent is linked, and a second start
// links the same computer at once, without unlinking or pairing again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "group_process.h"
#include "temp_home.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::GroupProcess;

// The demo's lines from its start to its end by Ctrl-C, once it said it was ready.
std::vector<std::string> runDemoUntilReady(const std::string& dir, const std::string& home) {
  GroupProcess demo("exec '" + std::string(ZELK_SOURCE_DIR) + "/scripts/demo'",
                    {"HOME=" + home, "DEMO_PREBUILT=" + dir, "DEMO_PORT=0"});
  EXPECT_TRUE(demo.WaitLine("demo: ready", 60s)) << demo.Output();
  // The page's address follows.
  EXPECT_TRUE(demo.WaitLine("  http://", 10s, demo.IndexOf("demo: ready").value_or(0)));
  demo.Signal(SIGINT);
  EXPECT_EQ(demo.Wait(30s), 0) << demo.Output();
  return demo.Lines();
}

// The first line that begins with `prefix`, or "".
std::string lineWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.starts_with(prefix)) return l;
  return "";
}

TEST(Demo, PrintsTheTokenAndReadyAndARestartKeepsTheLink) {
  testing::TempHome home;
  const std::string dir = home.path() + "/build";
  std::filesystem::create_directory(dir);
  std::filesystem::create_symlink(ZELK_BINARY, dir + "/zelk");
  std::filesystem::create_symlink(std::string(ZELK_BUILD_DIR) + "/devpanel", dir + "/devpanel");

  const auto first = runDemoUntilReady(dir, home.path());
  const std::string token = lineWith(first, "TOKEN=").substr(6);
  ASSERT_EQ(token.size(), 32u) << ::testing::PrintToString(first);
  const std::string mcpToken = lineWith(first, "MCP_TOKEN=").substr(10);
  EXPECT_EQ(mcpToken.size(), 32u) << ::testing::PrintToString(first);
  EXPECT_NE(mcpToken, token);
  // The page is given once the computer is linked, right after the ready line.
  auto ready = std::find_if(first.begin(), first.end(),
                            [](const std::string& l) { return l.starts_with("demo: ready"); });
  ASSERT_NE(ready, first.end());
  ASSERT_LT(ready + 2, first.end());
  EXPECT_TRUE((ready + 2)->ends_with("/?token=" + token)) << *(ready + 2);
  EXPECT_NE(lineWith(first, "Подтвердите ПК в панели: "), "");  // the first start pairs
  EXPECT_EQ(lineWith(first, "demo: stopping"), "demo: stopping");

  const auto second = runDemoUntilReady(dir, home.path());
  EXPECT_NE(lineWith(second, "TOKEN=").substr(6), token);  // a fresh operator token
  EXPECT_EQ(lineWith(second, "состояние: Доступ агентам включён"),
            "состояние: Доступ агентам включён");
  for (const auto& l : second) {
    EXPECT_EQ(l.find("отвязан"), std::string::npos) << l;
    EXPECT_FALSE(l.starts_with("Подтвердите ПК в панели: ")) << l;
  }
}

}  // namespace
}  // namespace zelk

// Quitting the menu-bar application through its menu, in a process of its own (quit_child.cpp)
// linked to the development panel. AppKit's "terminate:" ends the process right after
// applicationWillTerminate: returns, and GNUstep's does the same, so nothing after "run" ever
// runs: the run has to end in there. When the process exits, the App's run with its link,
// the ticker and the window's first opening (still waiting: the panel never greets) have
// ended; a task that does not end within the quit's wait is named and left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "devpanel.h"
#include "link_support.h"
#include "temp_home.h"
#include "xvfb.h"

namespace zelk::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct quitCase {
  const char* name;
  Lines env = {};  // the child's environment besides the display, the panel and the token
  Lines lines;     // what the child says of its end, in order
};

void PrintTo(const quitCase& c, std::ostream* os) { *os << c.name; }

// The child's lines, for a failure's message.
std::string said(const Agent& child) {
  std::string all;
  for (const std::string& line : child.Lines()) all += "\n  " + line;
  return all;
}

class QuitTest : public ::testing::TestWithParam<quitCase> {};

TEST_P(QuitTest, TheMenusQuitEndsTheRunBeforeTheProcessEnds) {
  const quitCase& c = GetParam();
  TempHome home;
  auto x = Xvfb::Start({.width = 800, .height = 600});
  ASSERT_TRUE(x) << x.error().Text();
  auto panel = devpanel::Panel::Start();
  ASSERT_TRUE(panel) << panel.error().Text();
  devpanel::Panel& p = **panel;
  p.SetLinkScript({.welcome = false});
  const std::string token = "quit-token";
  p.AddToken(token);

  Lines env = {(*x)->envEntry(), "ZELK_QUIT_SERVER=" + p.Url(), "ZELK_QUIT_TOKEN=" + token};
  env.insert(env.end(), c.env.begin(), c.env.end());
  Agent child(home.path(), {}, env, std::string(ZELK_HELPER_DIR) + "/quit_child", true);
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(p.WaitHello(token, 30s)) << "the child never linked:" << said(child);
  ASSERT_EQ(::write(child.Input(), "quit\n", 5), 5);

  std::optional<int> status = child.WaitStatus(60s);
  ASSERT_TRUE(status) << "the child did not end:" << said(child);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  Lines ends;
  for (const std::string& line : child.Lines()) {
    for (const char* prefix : {"exit:", "выход:", "run returned", "cocoa:"}) {
      if (line.starts_with(prefix)) ends.push_back(line);
    }
  }
  EXPECT_EQ(ends, c.lines) << said(child);
  EXPECT_TRUE(p.WaitDisconnected(token, 10s));
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitTest,
                         ::testing::Values(quitCase{.name = "EveryTaskEnds",
                                                    .lines = {"exit: tasks ended, link closed"}},
                                           quitCase{
                                               .name = "AStuckTaskIsLeftBehind",
                                               .env = {"ZELK_QUIT_STUCK=1"},
                                               .lines = {"выход: задачи не закончились за 200 мс",
                                                         "exit: tasks running, link closed"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::testing

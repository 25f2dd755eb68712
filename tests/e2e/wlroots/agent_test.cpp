// The real `zelk -headless` in a Wayland session, linked to the development panel: it finds
// the wlroots compositor its environment names at start, says so in "info", and works on it;
// without a Wayland session it never loads libwayland-client.
#include <gtest/gtest.h>

#include "desktop_agent.h"
#include "devpanel.h"
#include "link_support.h"
#include "sway.h"
#include "temp_home.h"
#include "wlclient.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::Sway;
using testing::WlClient;

class WlrootsAgent : public testing::DesktopAgentTest {
 protected:
  void SetUp() override {
    if (!Sway::Available()) GTEST_SKIP() << "sway is not installed (scripts/deps installs it)";
    DesktopAgentTest::SetUp();
  }
};

TEST_F(WlrootsAgent, WorksOnTheCompositorItsEnvironmentNames) {
  auto sway = Sway::Start({.width = 800, .height = 600});
  ASSERT_TRUE(sway) << sway.error().Text();
  // The socket by name in the session's runtime folder, as a session sets it.
  const std::string socket = (*sway)->socket();
  const std::string runtime = socket.substr(0, socket.rfind('/'));
  StartAgent({"DISPLAY=", "XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=" + runtime,
              "WAYLAND_DISPLAY=" + socket.substr(socket.rfind('/') + 1),
              "SWAYSOCK=" + (*sway)->ipc()});
  Json info = Ask("info", Json::object());
  EXPECT_EQ(info["desktop"], "wlroots");
  EXPECT_EQ(info["screens"].dump(),
            R"([{"index":0,"x":0,"y":0,"w":800,"h":600,"primary":true,"scale":1.0}])");

  Ask("move", {{"x", 1}, {"y", 1}});  // the agent's devices before the client starts
  auto client = WlClient::Start(**sway, {.title = "окно"});
  ASSERT_TRUE(client) << client.error().Text();
  Json shot = Ask("screenshot", Json::object());
  EXPECT_EQ(shot["w"], 800);
  EXPECT_EQ(shot["sw"], 800);
  const size_t from = (*client)->Count();
  Ask("click", {{"x", 50}, {"y", 60}});
  auto press =
      (*client)->WaitFor([](const Json& e) { return e.value("ev", "") == "button"; }, from);
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["x"], 50);
  EXPECT_EQ((*press)["y"], 60);
  Ask("type", {{"text", "Привет 😀"}});
  std::string typed;
  for (const Json& e : (*client)->Sync(from))
    if (e.value("ev", "") == "key" && e["press"]) typed += e["text"].get<std::string>();
  EXPECT_EQ(typed, "Привет 😀");
  EXPECT_EQ(Ask("windows", Json::object())["windows"][0]["title"], "окно");
  EXPECT_TRUE(Maps("libwayland-client.so"));
}

TEST_F(WlrootsAgent, WithoutAWaylandSessionTheLibraryStaysUnloaded) {
  StartAgent({"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(Ask("info", Json::object())["desktop"], "none");
  EXPECT_FALSE(Maps("libwayland-client.so"));
}

}  // namespace
}  // namespace zelk

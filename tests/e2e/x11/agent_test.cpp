// The real `zelk -headless` on Linux, linked to the development panel: it picks the X display
// its environment names at start and works on it, and without one every desktop operation
// says why.
#include <gtest/gtest.h>

#include <fstream>

#include "devpanel.h"
#include "link_support.h"
#include "temp_home.h"
#include "xclient.h"
#include "xvfb.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::Agent;
using testing::TempHome;
using testing::XClient;
using testing::Xvfb;

class X11Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p) << p.error().Text();
    panel_ = std::move(*p);
    panel_->AddToken("agent-x11");
  }
  void TearDown() override {
    agent_.reset();
    if (panel_) panel_->Stop();
  }
  void StartAgent(const std::vector<std::string>& env) {
    agent_ =
        std::make_unique<Agent>(home_.path(),
                                std::vector<std::string>{"-headless", "-server", panel_->Url(),
                                                         "-token", "agent-x11", "-access", "on"},
                                env);
    ASSERT_TRUE(agent_->WaitLine("состояние: Доступ агентам включён", 10s));
  }
  // The reply's "result", or its "error" when `fails`.
  Json Ask(const std::string& op, const Json& args, bool fails = false) {
    auto r = panel_->Request("agent-x11", op, args, 20s, "Бот");
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().Text());
    if (!r) return Json();
    EXPECT_EQ((*r)["ok"], !fails) << op << ": " << r->dump();
    return fails ? (*r)["error"] : (*r)["result"];
  }

  // Whether the agent has the X library mapped: it loads it only for a display.
  bool MapsXlib() const {
    std::ifstream maps("/proc/" + std::to_string(agent_->pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line))
      if (line.find("/libX11.so") != std::string::npos) return true;
    return false;
  }

  TempHome home_;
  std::unique_ptr<devpanel::Panel> panel_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(X11Agent, WorksOnTheDisplayItsEnvironmentNames) {
  auto x = Xvfb::Start({.width = 640, .height = 480});
  ASSERT_TRUE(x) << x.error().Text();
  auto client = XClient::Start((*x)->display(), {{.name = "w", .x = 40, .y = 30}});
  ASSERT_TRUE(client) << client.error().Text();
  StartAgent({(*x)->envEntry(), "WAYLAND_DISPLAY="});

  EXPECT_EQ(Ask("info", Json::object())["screens"].dump(),
            R"([{"index":0,"x":0,"y":0,"w":640,"h":480,"primary":true,"scale":1.0}])");
  Json shot = Ask("screenshot", Json::object());
  EXPECT_EQ(shot["w"], 640);
  EXPECT_EQ(shot["sw"], 640);
  const size_t from = (*client)->Count();
  Ask("click", {{"x", 50}, {"y", 60}});
  auto press = (*client)->WaitFor([](const Json& e) { return e["ev"] == "button"; }, from);
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["rx"], 50);
  EXPECT_EQ((*press)["ry"], 60);
  EXPECT_EQ(Ask("info", Json::object())["desktop"], "x11");
  EXPECT_TRUE(MapsXlib());
}

TEST_F(X11Agent, WithoutADisplayEveryDesktopOperationSaysWhy) {
  StartAgent({"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(Ask("info", Json::object())["screens"], nullptr);
  EXPECT_EQ(Ask("info", Json::object())["desktop"], nullptr);
  for (const char* op : {"screenshot", "click", "windows", "clipboard", "open"}) {
    EXPECT_EQ(Ask(op, Json::object(), true),
              "операции с экраном, мышью, клавиатурой, окнами и буфером обмена здесь "
              "недоступны: нет графического сеанса (DISPLAY не задан), а ZELK работает с "
              "экраном Linux через X11")
        << op;
  }
  EXPECT_FALSE(MapsXlib());
  agent_.reset();
  StartAgent({"DISPLAY=", "WAYLAND_DISPLAY=wayland-0"});
  EXPECT_EQ(Ask("screenshot", Json::object(), true),
            "операции с экраном, мышью, клавиатурой, окнами и буфером обмена здесь недоступны: "
            "сеанс Wayland без X (DISPLAY не задан) и без mutter на сеансовой шине: ZELK "
            "работает с экраном Linux через mutter GNOME или X11, нужен сеанс GNOME, X11 или "
            "XWayland");
}

}  // namespace
}  // namespace zelk

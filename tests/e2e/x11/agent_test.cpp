// The real `zelk -headless` on Linux, linked to the development panel: it picks the X display
// its environment names at start and works on it, and without one every desktop operation
// says why.
#include <gtest/gtest.h>

#include "desktop/gnome.h"
#include "desktop_agent.h"
#include "devpanel.h"
#include "link_support.h"
#include "temp_home.h"
#include "xclient.h"
#include "xvfb.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::XClient;
using testing::Xvfb;

using X11Agent = testing::DesktopAgentTest;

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
  EXPECT_TRUE(Maps("libX11.so"));
}

TEST_F(X11Agent, WithoutADisplayEveryDesktopOperationSaysWhy) {
  StartAgent({"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(Ask("info", Json::object())["screens"], nullptr);
  EXPECT_EQ(Ask("info", Json::object())["desktop"], "none");
  for (const char* op : {"screenshot", "click", "windows", "clipboard", "open"}) {
    EXPECT_EQ(Ask(op, Json::object(), true),
              "операции с экраном, мышью, клавиатурой, окнами и буфером обмена здесь "
              "недоступны: нет графического сеанса (не заданы ни DISPLAY, ни WAYLAND_DISPLAY), "
              "а ZELK работает с экраном Linux через X11, протоколы wlroots или mutter GNOME")
        << op;
  }
  EXPECT_FALSE(Maps("libX11.so"));
  agent_.reset();
  StartAgent({"DISPLAY=", "WAYLAND_DISPLAY=/nonexistent/wayland-0"});
  EXPECT_EQ(Ask("screenshot", Json::object(), true),
            "операции с экраном, мышью, клавиатурой, окнами и буфером обмена здесь недоступны: "
            "сеанс Wayland без X (DISPLAY не задан): ZELK работает с экраном Linux через "
            "протоколы wlroots (sway, Hyprland, river, labwc, Wayfire), через mutter GNOME или "
            "через X11, нужен такой композитор, сеанс GNOME, X11 или XWayland (сеанс Wayland "
            "«/nonexistent/wayland-0» не открывается; " +
                probeGnome().error().Text() + ")");
}

}  // namespace
}  // namespace zelk

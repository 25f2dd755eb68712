// The real `zelk -headless` on a private headless mutter, linked to the development panel: it
// picks GNOME from its environment at start (WAYLAND_DISPLAY and a session bus with mutter)
// and works on it, maps GLib only for that, and once mutter is gone every desktop operation
// says why.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/gnome.h"
#include "devpanel.h"
#include "gnome_client.h"
#include "link_support.h"
#include "mutter.h"
#include "temp_home.h"
#include "wait_for.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::Agent;
using testing::GnomeClient;
using testing::Mutter;
using testing::TempHome;

class GnomeAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Mutter::Installed()) GTEST_SKIP() << "mutter, pipewire или wireplumber не установлены";
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p) << p.error().Text();
    panel_ = std::move(*p);
    panel_->AddToken("agent-gnome");
  }
  void TearDown() override {
    agent_.reset();
    if (panel_) panel_->Stop();
  }
  void StartAgent(const std::vector<std::string>& env) {
    agent_ =
        std::make_unique<Agent>(home_.path(),
                                std::vector<std::string>{"-headless", "-server", panel_->Url(),
                                                         "-token", "agent-gnome", "-access", "on"},
                                env);
    ASSERT_TRUE(agent_->WaitLine("состояние: Доступ агентам включён", 10s));
  }
  // The reply's "result", or its "error" when `fails`.
  Json Ask(const std::string& op, const Json& args, bool fails = false) {
    auto r = panel_->Request("agent-gnome", op, args, 20s, "Бот");
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().Text());
    if (!r) return Json();
    EXPECT_EQ((*r)["ok"], !fails) << op << ": " << r->dump();
    return fails ? (*r)["error"] : (*r)["result"];
  }
  bool Maps(const std::string& library) const {
    std::ifstream maps("/proc/" + std::to_string(agent_->pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line))
      if (line.find(library) != std::string::npos) return true;
    return false;
  }

  TempHome home_;
  std::unique_ptr<devpanel::Panel> panel_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(GnomeAgent, ChoosesGnomeFromItsEnvironmentAndSaysWhyOnceMutterIsGone) {
  auto m = Mutter::Start({.width = 1024, .height = 768});
  ASSERT_TRUE(m) << m.error().Text();
  auto client = GnomeClient::Start(**m);
  ASSERT_TRUE(client) << client.error().Text();
  StartAgent((*m)->env());

  Json info = Ask("info", Json::object());
  EXPECT_EQ(info["desktop"], "gnome");
  EXPECT_EQ(info["screens"].dump(),
            R"([{"index":0,"x":0,"y":0,"w":1024,"h":768,"primary":true,"scale":1.0}])");
  EXPECT_FALSE(Maps("/libpipewire-0.3.so"));  // only a screenshot loads it
  Json shot = Ask("screenshot", {{"max", 512}});
  EXPECT_EQ(shot["w"], 512);
  EXPECT_EQ(shot["h"], 384);
  EXPECT_EQ(shot["sw"], 1024);
  EXPECT_TRUE(Maps("/libpipewire-0.3.so"));
  EXPECT_TRUE(Maps("/libgio-2.0.so"));
  // The window is whole once a picture shows it.
  EXPECT_TRUE(
      testing::waitFor([&] { return GnomeClient::ShownIn(Ask("screenshot", Json::object())); }));
  const size_t from = (*client)->Count();
  Ask("click", {{"x", 50}, {"y", 60}});
  EXPECT_EQ((*client)->WaitLine("click ", from), "click 50 60 272");
  EXPECT_EQ(Ask("windows", Json::object(), true), kGnomeNoWindows);

  (*m)->KillMutter();
  const std::string why = Ask("screenshot", Json::object(), true);
  EXPECT_NE(why.find("mutter"), std::string::npos) << why;
  for (const char* op : {"click", "clipboard"}) {
    EXPECT_NE(Ask(op, {{"x", 1}, {"y", 1}}, true).get<std::string>().find("mutter"),
              std::string::npos)
        << op;
  }
}

}  // namespace
}  // namespace zelk

// The fixture of the tests that run the real `zelk -headless` on a Linux desktop, linked to a
// development panel of their own with access on: a test starts the agent with the
// environment that names its session, asks it through the panel and reads what it mapped.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devpanel.h"
#include "link_support.h"
#include "temp_home.h"

namespace zelk::testing {

class DesktopAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p) << p.error().Text();
    panel_ = std::move(*p);
    panel_->AddToken(kToken);
  }
  void TearDown() override {
    agent_.reset();
    if (panel_) panel_->Stop();
  }
  void StartAgent(const std::vector<std::string>& env) {
    agent_ = std::make_unique<Agent>(home_.path(),
                                     std::vector<std::string>{"-headless", "-server", panel_->Url(),
                                                              "-token", kToken, "-access", "on"},
                                     env);
    ASSERT_TRUE(agent_->WaitLine("состояние: Доступ агентам включён", std::chrono::seconds(10)));
  }
  // The reply's "result", or its "error" when `fails`.
  Json Ask(const std::string& op, const Json& args, bool fails = false) {
    auto r = panel_->Request(kToken, op, args, std::chrono::seconds(20), "Бот");
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().Text());
    if (!r) return Json();
    EXPECT_EQ((*r)["ok"], !fails) << op << ": " << r->dump();
    return fails ? (*r)["error"] : (*r)["result"];
  }
  // Whether the agent has a library mapped whose file name starts with `library`
  // ("libX11.so"): it loads a desktop's libraries only for a session that names it.
  bool Maps(const std::string& library) const {
    std::ifstream maps("/proc/" + std::to_string(agent_->pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line))
      if (line.find("/" + library) != std::string::npos) return true;
    return false;
  }

  static constexpr char kToken[] = "desktop-agent";
  TempHome home_;
  std::unique_ptr<devpanel::Panel> panel_;
  std::unique_ptr<Agent> agent_;
};

}  // namespace zelk::testing

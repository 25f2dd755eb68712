// The GNOME backend (src/desktop/*_gnome.cpp) under test through the operations, as the agent
// runs them: one private headless mutter for the whole executable (its start is the costly
// part), this process's environment pointed at its session bus and PipeWire, the Wayland test
// client's fullscreen window on it, a private HOME for each test, and the platform record
// switched to the GNOME backend for each test and put back afterwards. Where mutter is not
// installed every test is skipped, saying so.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json.h"
#include "gnome_client.h"
#include "mutter.h"
#include "ops/ops.h"
#include "platform/platform.h"
#include "scoped_env.h"
#include "temp_home.h"
#include "wait_for.h"

namespace zelk::testing {

class GnomeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Mutter::Installed()) {
      *why_ = "mutter, pipewire или wireplumber не установлены (scripts/deps ставит их)";
      return;
    }
    auto m = Mutter::Start();
    if (!m) {
      *why_ = m.error().Text();
      return;
    }
    mutter_ = m->release();
    env_ = new ScopedEnv;
    for (const std::string& entry : mutter_->env()) {
      const auto eq = entry.find('=');
      const std::string value = entry.substr(eq + 1);
      env_->Set(entry.substr(0, eq), value.empty() ? std::nullopt : std::optional(value));
    }
    auto c = GnomeClient::Start(*mutter_);
    if (!c) {
      *why_ = c.error().Text();
      return;
    }
    client_ = c->release();
    // The window is whole on the screen once a picture shows its four quarters.
    Platform saved = platform();
    platform().desktop = DesktopKind::kGnome;
    const bool shown = waitFor(
        [] {
          return GnomeClient::ShownIn(
              Ops().Do(Context::Background(), "screenshot", Json::object()));
        },
        std::chrono::seconds(30));
    // The seat's keyboard is the session's own: the client takes it when the first key comes.
    const size_t from = client_->Count();
    const bool keyboard = Ops().Do(Context::Background(), "key", {{"keys", "shift"}}) &&
                          client_->WaitLine("keyboard", from);
    platform() = saved;
    if (!shown) *why_ = "окно клиента не видно на снимках mutter";
    if (!keyboard) *why_ = "окно клиента не получило клавиатуру сеанса";
  }
  static void TearDownTestSuite() {
    delete client_;
    delete env_;
    delete mutter_;
    client_ = nullptr, env_ = nullptr, mutter_ = nullptr;
  }

  void SetUp() override {
    if (mutter_ == nullptr && why_->rfind("mutter, pipewire", 0) == 0) GTEST_SKIP() << *why_;
    ASSERT_NE(client_, nullptr) << *why_;
    ASSERT_EQ(why_->find("окно клиента"), std::string::npos) << *why_;
    saved_ = platform();
    switched_ = true;
    platform().desktop = DesktopKind::kGnome;
  }
  void TearDown() override {
    if (switched_) platform() = saved_;
  }

  // One operation, which must succeed; its result.
  Json Ok(const std::string& op, const Json& args = Json::object()) {
    auto r = ops_.Do(Context::Background(), op, args);
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  // One operation, which must fail; its error text.
  std::string Err(const std::string& op, const Json& args = Json::object()) {
    auto r = ops_.Do(Context::Background(), op, args);
    EXPECT_FALSE(r) << op << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().Text();
  }

  static GnomeClient& client() { return *client_; }
  static const Mutter& mutter() { return *mutter_; }

  TempHome home_;
  Ops ops_;

 private:
  static inline Mutter* mutter_ = nullptr;
  static inline ScopedEnv* env_ = nullptr;
  static inline GnomeClient* client_ = nullptr;
  static inline std::string* why_ = new std::string("безголовый mutter не запущен");
  Platform saved_;
  bool switched_ = false;
};

}  // namespace zelk::testing

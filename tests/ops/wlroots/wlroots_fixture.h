// The wlroots backend (src/desktop/*_wayland_linux.cpp) under test through the operations, as the
// agent runs them: one private headless sway for the whole executable (tests/support/sway.h),
// and for each test a private HOME, the platform record switched to that sway, and the test
// client's windows on it. The record is put back afterwards. Without sway the tests skip.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "ops/ops.h"
#include "platform/platform.h"
#include "sway.h"
#include "temp_home.h"
#include "wlclient.h"

namespace zelk::testing {

class WlrootsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Sway::Available()) return;
    auto s = Sway::Start(options_);
    ASSERT_TRUE(s) << s.error().Text();
    sway_ = s->release();
  }
  static void TearDownTestSuite() {
    delete sway_;
    sway_ = nullptr;
  }
  void SetUp() override {
    if (!Sway::Available()) GTEST_SKIP() << "sway is not installed (scripts/deps installs it)";
    ASSERT_NE(sway_, nullptr);
    saved_ = platform();
    switched_ = true;
    platform().desktop = DesktopKind::kWlroots;
    platform().waylandDisplay = sway_->socket();
    platform().swaySock = sway_->ipc();
  }
  void TearDown() override {
    clients_.clear();
    if (switched_) platform() = saved_;
  }

  // A test client's window, shown.
  WlClient& Client(const WlClient::Window& w = {}) {
    auto c = WlClient::Start(*sway_, w);
    EXPECT_TRUE(c) << (c ? "" : c.error().Text());
    if (!c) std::abort();
    clients_.push_back(std::move(*c));
    return *clients_.back();
  }
  Json Ok(const std::string& op, const Json& args = Json::object()) {
    auto r = ops_.Do(Context::Background(), op, args);
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  std::string Err(const std::string& op, const Json& args = Json::object()) {
    auto r = ops_.Do(Context::Background(), op, args);
    EXPECT_FALSE(r) << op << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().Text();
  }

  static inline Sway::Options options_;  // a suite may change it before its first test
  static inline Sway* sway_ = nullptr;
  TempHome home_;
  std::vector<std::unique_ptr<WlClient>> clients_;
  Ops ops_;

 private:
  Platform saved_;
  bool switched_ = false;
};

}  // namespace zelk::testing

// The X11 backend (src/desktop/*_x11.cpp) under test through the operations, as the agent
// runs them: a private HOME, a private Xvfb (with openbox when asked), the platform record
// switched to it, and the test client's windows on it. The record is put back afterwards.
// Xlib comes after gtest, as its macros require.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "ops/ops.h"
#include "platform/platform.h"
#include "temp_home.h"
#include "xclient.h"
#include "xvfb.h"

namespace zelk::testing {

class X11Test : public ::testing::Test {
 protected:
  // Starts the display; call first in a test (or its SetUp).
  void Start(const Xvfb::Options& o = {}) {
    auto x = Xvfb::Start(o);
    ASSERT_TRUE(x) << x.error().Text();
    xvfb_ = std::move(*x);
    saved_ = platform();
    switched_ = true;
    platform().desktop = DesktopKind::kX11;
    platform().xDisplay = xvfb_->display();
  }
  // The test client with `windows`, ready.
  XClient& Client(const std::vector<XClient::Window>& windows) {
    auto c = XClient::Start(xvfb_->display(), windows);
    EXPECT_TRUE(c) << (c ? "" : c.error().Text());
    if (!c) std::abort();
    clients_.push_back(std::move(*c));
    return *clients_.back();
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

  // Ends the clients and the display, and puts the platform record back; Start may follow.
  void Stop() {
    clients_.clear();
    if (switched_) platform() = saved_;
    switched_ = false;
    xvfb_.reset();
  }
  void TearDown() override { Stop(); }

  TempHome home_;
  std::unique_ptr<Xvfb> xvfb_;
  std::vector<std::unique_ptr<XClient>> clients_;
  Ops ops_;

 private:
  Platform saved_;
  bool switched_ = false;
};

}  // namespace zelk::testing

#include "xvfb.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, ...) must come after gtest's templates.
#include <X11/Xlib.h>

namespace zelk::testing {
namespace {

TEST(XvfbTest, DisplaysOfTheAskedSizeSideBySide) {
  auto a = Xvfb::Start({.width = 640, .height = 480});
  ASSERT_TRUE(a) << a.error().Text();
  auto b = Xvfb::Start({.width = 800, .height = 600, .windowManager = true});
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_NE((*a)->display(), (*b)->display());
  for (auto [x, w, h] : {std::tuple{a->get(), 640, 480}, std::tuple{b->get(), 800, 600}}) {
    Display* d = XOpenDisplay(x->display().c_str());
    ASSERT_NE(d, nullptr) << x->display();
    EXPECT_EQ(DisplayWidth(d, 0), w);
    EXPECT_EQ(DisplayHeight(d, 0), h);
    XCloseDisplay(d);
  }
}

TEST(XvfbTest, TheDisplayGoesWithTheFixture) {
  std::string name;
  {
    auto x = Xvfb::Start();
    ASSERT_TRUE(x) << x.error().Text();
    name = (*x)->display();
  }
  EXPECT_EQ(XOpenDisplay(name.c_str()), nullptr);
}

}  // namespace
}  // namespace zelk::testing

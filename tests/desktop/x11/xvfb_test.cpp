// The private X display the X11 tests stand on (tests/support/xvfb.h). The X11 backend itself
// is tested through the operations, in tests/ops/x11/.
#include "xvfb.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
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

TEST(XvfbTest, TheServerEndsWithTheFixture) {
  // By process, not by display number: another test's server may take the freed number at once.
  pid_t server = -1;
  {
    auto x = Xvfb::Start();
    ASSERT_TRUE(x) << x.error().Text();
    server = (*x)->serverPid();
    ASSERT_EQ(kill(server, 0), 0);
  }
  EXPECT_EQ(kill(server, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace zelk::testing

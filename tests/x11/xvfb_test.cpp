#include "xvfb.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, ...) must come after gtest's templates.
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>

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

// The server goes with the fixture. Its number is free again at once, and another server
// (another test's, here one of our own) may take it: only the server's end of a connection
// of ours tells that it went.
TEST(XvfbTest, TheDisplayGoesWithTheFixture) {
  Display* d = nullptr;
  {
    auto x = Xvfb::Start();
    ASSERT_TRUE(x) << x.error().Text();
    d = XOpenDisplay((*x)->display().c_str());
    ASSERT_NE(d, nullptr);
  }
  auto next = Xvfb::Start();
  ASSERT_TRUE(next) << next.error().Text();
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1);  // the limit only bounds a failure
  char c;
  EXPECT_LE(recv(p.fd, &c, 1, MSG_PEEK), 0);  // its end closed: nothing more will come
  // Closed quietly: Xlib's own answer to a lost server is to end the process.
  XSetIOErrorHandler([](Display*) { return 0; });
  XSetIOErrorExitHandler(
      d, [](Display*, void*) {}, nullptr);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace zelk::testing

// A HiDPI output on a real headless sway (scale 2): the displays in points with their scale,
// the picture in pixels covering the display's points, and a click at a point reaching the
// window there.
#include "wlroots_fixture.h"

namespace zelk::testing {
namespace {

class WlrootsScale : public WlrootsTest {
 protected:
  static void SetUpTestSuite() {
    options_ = {.width = 1280, .height = 800, .scale = 2};
    WlrootsTest::SetUpTestSuite();
  }
};

TEST_F(WlrootsScale, PointsPixelsAndTheScale) {
  EXPECT_EQ(Ok("info")["screens"].dump(),
            R"([{"index":0,"x":0,"y":0,"w":640,"h":400,"primary":true,"scale":2.0}])");
  Ok("move", {{"x", 0}, {"y", 0}});  // our devices first (see input_test.cpp)
  WlClient& c = Client();
  EXPECT_EQ(c.w(), 640);  // the window's size is in points too
  Json shot = Ok("screenshot");
  EXPECT_EQ(shot["w"], 1280);
  EXPECT_EQ(shot["h"], 800);
  EXPECT_EQ(shot["sw"], 640);
  EXPECT_EQ(shot["sh"], 400);
  const size_t from = c.Count();
  Ok("click", {{"x", 300.5}, {"y", 200}});
  auto press = c.WaitFor(
      [](const Json& e) { return e.value("ev", "") == "button" && e.value("press", false); }, from);
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["x"], 300);
  EXPECT_EQ((*press)["y"], 200);
}

}  // namespace
}  // namespace zelk::testing

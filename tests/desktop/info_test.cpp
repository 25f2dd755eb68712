#include <gtest/gtest.h>

#include "mac_standin.h"
#include "ops/ops.h"
#include "platform/platform.h"

namespace zelk {
namespace {

using testing::laptopDisplay;
using testing::MacStandinTest;

class MacInfoTest : public MacStandinTest {};

TEST_F(MacInfoTest, DescribesTheMac) {
  SetScenario({{"displays", {laptopDisplay()}},
               {"os_version", "15.2"},
               {"uuid", "8A1B2C3D-0000-4E5F-9A8B-123456789ABC"}});
  Ops ops;
  Json info = ops.Info();
  EXPECT_EQ(info["os"], "macOS 15.2");
  EXPECT_EQ(info["machine"], "8A1B2C3D-0000-4E5F-9A8B-123456789ABC");
  EXPECT_EQ(info["screens"], Json::parse(R"([{"index":0,"x":0,"y":0,"w":1512,"h":982,
                                              "primary":true,"scale":2.0}])"));
  auto res = ops.Do(nullptr, "info", Json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, info);
}

TEST_F(MacInfoTest, FallsBackFieldByField) {
  // With no script runner the display list is null, while the system version, which comes from
  // another tool, is still filled in.
  platform().osascript = "/nonexistent/osascript";
  SetScenario({{"os_version", "14.7"}});
  Json info = Ops().Info();
  EXPECT_TRUE(info["screens"].is_null());
  EXPECT_EQ(info["os"], "macOS 14.7");
  // The scenario gives no uuid, so machine takes the same value as name.
  EXPECT_EQ(info["machine"], info["name"]);

  // Without the version tool the system name stands alone.
  platform().swVers = "/nonexistent/sw_vers";
  EXPECT_EQ(Ops().Info()["os"], "macOS");
}

TEST_F(MacInfoTest, DesktopOperationsThroughTheDispatcher) {
  SetScenario({{"displays", {laptopDisplay()}}});
  Ops ops;
  auto res = ops.Do(nullptr, "screenshot", Json::object());  // no arguments: display 0, 1568
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ((*res)["w"], 1568);
  EXPECT_EQ((*res)["screen"], 0);
  res = ops.Do(nullptr, "click", {{"x", 1}, {"y", 2}});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(res->is_null());
}

}  // namespace
}  // namespace zelk

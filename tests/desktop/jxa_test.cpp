// The script runner and the display list.
#include "desktop/jxa_darwin.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/number.h"
#include "mac_standin.h"
#include "platform/platform.h"

namespace zelk {
namespace {

using testing::laptopDisplay;
using testing::MacStandinTest;

class JxaTest : public MacStandinTest {};

TEST_F(JxaTest, ArgumentsTravelAfterTheScript) {
  std::vector<std::string> args = {"a b", "$(touch /tmp/x)", "--y", "{\"k\":1}"};
  auto out = jxa(nullptr, "// zelk:echo\nfunction run(argv) {}", args);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, "a b\n$(touch /tmp/x)\n--y\n{\"k\":1}");
  auto calls = Calls("osascript");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], Json(args));
}

TEST_F(JxaTest, OutputIsCombinedAndTrimmed) {
  auto out = jxa(nullptr, "// zelk:mixed");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "one two three");

  out = jxa(nullptr, "// zelk:echo");  // run returns nothing
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "");
}

TEST_F(JxaTest, FailureCarriesTheToolsMessage) {
  auto out = jxa(nullptr, "// zelk:throw");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "execution error: Error: boom (-2700)");

  out = jxa(nullptr, "// zelk:silent");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "exit status 3");

  platform().osascript = "/nonexistent/osascript";
  out = jxa(nullptr, "// zelk:echo");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "fork/exec /nonexistent/osascript: No such file or directory");
  EXPECT_TRUE(monitorsMac().empty());
}

TEST_F(JxaTest, HungScriptIsKilled) {
  setJxaLimit(300ms);
  auto start = Clock::now();
  auto out = jxa(nullptr, "// zelk:hang");
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "started");  // what it printed before the kill

  SetScenario(
      {{"displays", Json::array({laptopDisplay()})}, {"jxa", {{"screens", {{"hang", true}}}}}});
  start = Clock::now();
  EXPECT_TRUE(monitorsMac().empty());
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(JxaTest, CallersContextEndsTheScript) {
  auto ctx = Context::WithCancel(Context::Background());
  std::thread stop([&] {
    std::this_thread::sleep_for(200ms);
    ctx->Cancel();
  });
  auto start = Clock::now();
  auto out = jxa(ctx, "// zelk:hang");
  stop.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(out);
}

TEST_F(JxaTest, Displays) {
  SetScenario(
      {{"displays",
        Json::array(
            {laptopDisplay(),
             {{"X", -1920}, {"Y", 0}, {"W", 1920}, {"H", 1080}, {"Scale", 1}, {"Primary", false}},
             {{"x", 100.7}, {"y", -1440.5}, {"w", 2560}, {"h", 1440}, {"scale", 1.5}}})}});
  struct Want {
    double x, y, w, h, scale;
    bool primary;
  } want[] = {{0, 0, 1512, 982, 2, true},
              {-1920, 0, 1920, 1080, 1, false},
              {100.7, -1440.5, 2560, 1440, 1.5, false}};  // keys match in any case
  auto list = monitorsMac();
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); i++) {
    EXPECT_DOUBLE_EQ(list[i].X, want[i].x) << i;
    EXPECT_DOUBLE_EQ(list[i].Y, want[i].y) << i;
    EXPECT_DOUBLE_EQ(list[i].W, want[i].w) << i;
    EXPECT_DOUBLE_EQ(list[i].H, want[i].h) << i;
    EXPECT_DOUBLE_EQ(list[i].Scale, want[i].scale) << i;
    EXPECT_EQ(list[i].Primary, want[i].primary) << i;
  }
}

TEST_F(JxaTest, NoOrUnreadableDisplaysGiveNone) {
  for (std::string out : {"[]", "not json", "{\"X\":1}", "[{\"X\":\"left\"}]", "[1]"}) {
    SetScenario({{"jxa", {{"screens", {{"out", out}}}}}});
    EXPECT_TRUE(monitorsMac().empty()) << out;
  }
}

TEST(TruncTest, TowardZeroAndSafe) {
  EXPECT_EQ(truncInt(2.9), 2);
  EXPECT_EQ(truncInt(-0.5), 0);
  EXPECT_EQ(truncInt(-1920.7), -1920);
  EXPECT_EQ(truncInt(std::nan("")), 0);
  EXPECT_EQ(truncInt(1e300), INT64_MAX);
  EXPECT_EQ(truncInt(-1e300), INT64_MIN);
}

}  // namespace
}  // namespace zelk

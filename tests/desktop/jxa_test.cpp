// The script runner and the display list.
#include "platform/jxa.h"
#include "desktop/displays_darwin.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/number.h"
#include "mac_standin.h"
#include "platform/platform.h"

namespace zelk::mac {

using namespace std::chrono_literals;

namespace {

using testing::laptopDisplay;
using testing::MacStandinTest;

class JxaTest : public MacStandinTest {};

TEST_F(JxaTest, ArgumentsTravelAfterTheScript) {
  std::vector<std::string> args = {"a b", "$(touch /tmp/x)", "--y", "{\"k\":1}"};
  auto out = jxa(nullptr, "// zelk:echo\nfunction run(argv) { return argv.join('\\n'); }", args);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, "a b\n$(touch /tmp/x)\n--y\n{\"k\":1}");
  auto calls = Calls("osascript");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], Json(args));
}

// console.log writes to standard error as the script runs, the returned value goes to
// standard output at its end.
TEST_F(JxaTest, OutputIsCombinedAndTrimmed) {
  auto out = jxa(nullptr,
                 "function run() { console.log(' one'); console.log('two'); return 'three \\n'; }");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, "one\ntwo\nthree");

  out = jxa(nullptr, "function run() {}");  // run returns nothing
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "");
}

TEST_F(JxaTest, FailureCarriesTheToolsMessage) {
  auto out = jxa(nullptr, "function run() { throw new Error('boom'); }");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "execution error: Error: Error: boom (-2700)");

  out = jxa(nullptr, "ObjC.import('stdlib');\nfunction run() { $.exit(3); }");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "exit status 3");

  platform().osascript = "/nonexistent/osascript";
  out = jxa(nullptr, "function run() {}");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "fork/exec /nonexistent/osascript: No such file or directory");
  EXPECT_TRUE(monitorsMac().empty());
}

constexpr const char* kHang = "function run() { console.log('started'); for (;;) delay(60); }";

TEST_F(JxaTest, HungScriptIsKilled) {
  setJxaLimit(2s);  // room for node to start and print on a busy machine
  auto start = Clock::now();
  auto out = jxa(nullptr, kHang);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "started");  // what it printed before the kill

  setJxaLimit(300ms);
  SetScenario(
      {{"displays", Json::array({laptopDisplay()})}, {"jxa", {{"screens", {{"hang", true}}}}}});
  start = Clock::now();
  EXPECT_TRUE(monitorsMac().empty());
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(JxaTest, CallersContextEndsTheScript) {
  auto ctx = Context::WithCancel(Context::Background());
  std::thread stop([&] {
    EXPECT_TRUE(WaitForCall("osascript"));
    ctx->Cancel();
  });
  auto start = Clock::now();
  auto out = jxa(ctx, kHang);  // else killed at the fixture's 10 s limit
  stop.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(out);
}

// The displays as JSON, to compare whole lists.
Json shown(const std::vector<macScreen>& list) {
  Json out = Json::array();
  for (const macScreen& s : list) {
    out.push_back({{"X", s.X},
                   {"Y", s.Y},
                   {"W", s.W},
                   {"H", s.H},
                   {"Scale", s.Scale},
                   {"Primary", s.Primary}});
  }
  return out;
}

// The script reads AppKit's bottom-up frames (the mock makes them from these top-down
// displays) and turns them top-down again.
TEST_F(JxaTest, Displays) {
  SetScenario(
      {{"displays",
        Json::array(
            {laptopDisplay(),
             {{"X", -1920}, {"Y", 0}, {"W", 1920}, {"H", 1080}, {"Scale", 1}, {"Primary", false}},
             {{"X", 100.7}, {"Y", -1440.5}, {"W", 2560}, {"H", 1440}, {"Scale", 1.5}}})}});
  EXPECT_EQ(shown(monitorsMac()), Json::parse(R"([
      {"X": 0, "Y": 0, "W": 1512, "H": 982, "Scale": 2, "Primary": true},
      {"X": -1920, "Y": 0, "W": 1920, "H": 1080, "Scale": 1, "Primary": false},
      {"X": 100.7, "Y": -1440.5, "W": 2560, "H": 1440, "Scale": 1.5, "Primary": false}])"));
}

// AppKit's frames are bottom-up, measured from the bottom of the first screen. The second
// display is above the first, the third left of it level with its top, the fourth below it
// to the right.
TEST_F(JxaTest, DisplaysBottomUpToTopDown) {
  SetScenario({{"ns_screens", Json::parse(R"([
      {"x": 0, "y": 0, "w": 1512, "h": 982, "scale": 2},
      {"x": 0, "y": 982, "w": 2560, "h": 1440, "scale": 1},
      {"x": -1920, "y": -98, "w": 1920, "h": 1080, "scale": 1},
      {"x": 1512, "y": -1080.5, "w": 1920, "h": 1080, "scale": 1.5}])")}});
  EXPECT_EQ(shown(monitorsMac()), Json::parse(R"([
      {"X": 0, "Y": 0, "W": 1512, "H": 982, "Scale": 2, "Primary": true},
      {"X": 0, "Y": -1440, "W": 2560, "H": 1440, "Scale": 1, "Primary": false},
      {"X": -1920, "Y": 0, "W": 1920, "H": 1080, "Scale": 1, "Primary": false},
      {"X": 1512, "Y": 982.5, "W": 1920, "H": 1080, "Scale": 1.5, "Primary": false}])"));

  SetScenario({{"ns_screens", Json::array()}});
  EXPECT_TRUE(monitorsMac().empty());
  EXPECT_EQ(Calls("jxa").back()["script"], "screens");  // the script ran and found none
}

TEST_F(JxaTest, DisplayKeysMatchInAnyCase) {
  SetScenario({{"jxa",
                {{"screens",
                  {{"out", R"([{"x":100.7,"y":-1440.5,"w":2560,"h":1440,"scale":1.5,)"
                           R"("primary":true,"extra":"ignored","X2":null}])"}}}}}});
  EXPECT_EQ(shown(monitorsMac()), Json::parse(R"([
      {"X": 100.7, "Y": -1440.5, "W": 2560, "H": 1440, "Scale": 1.5, "Primary": true}])"));
}

TEST_F(JxaTest, NoOrUnreadableDisplaysGiveNone) {
  EXPECT_TRUE(monitorsMac().empty());  // the script's own answer without a screen: []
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
}  // namespace zelk::mac

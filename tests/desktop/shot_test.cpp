// The screenshot: display choice, size limit, refusals, the temporary file.
#include "desktop/shot_darwin.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "image/jpeg.h"
#include "mac_standin.h"
#include "platform/platform.h"
#include "scoped_env.h"

namespace zelk::mac {
namespace {

using testing::laptopDisplay;
using testing::MacStandinTest;

Json leftDisplay() {
  return {{"X", -1920}, {"Y", 0}, {"W", 1920}, {"H", 1080}, {"Scale", 1}, {"Primary", false}};
}

class ShotTest : public MacStandinTest {
 protected:
  void SetUp() override {
    MacStandinTest::SetUp();
    SetScenario({{"displays", Json::array({laptopDisplay(), leftDisplay()})}});
  }
  // The picture the shot carries, decoded.
  Image Picture(const Shot& shot) {
    auto bytes = Base64Decode(shot.picture.base64);
    EXPECT_TRUE(bytes);
    auto img = DecodeJpeg(bytes ? *bytes : "");
    EXPECT_TRUE(img);
    return img ? *img : Image{};
  }
  void ExpectNoTempFile() { EXPECT_TRUE(TempEntries().empty()) << TempEntries()[0]; }
};

TEST_F(ShotTest, DefaultsShrinkTheRetinaCapture) {
  auto res = screenshot(nullptr, 0, kShotMax);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->picture.w, 1568);
  EXPECT_EQ(res->picture.h, 1018);
  EXPECT_EQ(res->sx, 0);
  EXPECT_EQ(res->sy, 0);
  EXPECT_EQ(res->sw, 1512);
  EXPECT_EQ(res->sh, 982);
  EXPECT_EQ(res->screen, 0);
  Image pic = Picture(*res);
  EXPECT_EQ(pic.w, 1568);
  EXPECT_EQ(pic.h, 1018);

  auto cap = Calls("screencapture");
  ASSERT_EQ(cap.size(), 1u);
  const Json& args = cap[0]["args"];
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "-x");
  EXPECT_EQ(args[1], "-t");
  EXPECT_EQ(args[2], "jpg");
  EXPECT_EQ(args[3], "-R");
  EXPECT_EQ(args[4], "0,0,1512,982");
  std::string file = args[5];
  EXPECT_TRUE(file.starts_with(tmp_ + "/zelk-shot-")) << file;
  EXPECT_TRUE(file.ends_with(".jpg"));
  EXPECT_TRUE(cap[0]["existed"].get<bool>());  // made by us, empty, private
  EXPECT_EQ(cap[0]["mode"], 0600);
  EXPECT_EQ(cap[0]["size"], 0);
  ExpectNoTempFile();
}

TEST_F(ShotTest, SizeLimit) {
  struct Case {
    int max;
    int w, h;
  } cases[] = {{4000, 3024, 1964}, {3024, 3024, 1964}, {0, 1568, 1018},
               {-5, 1568, 1018},   {800, 800, 519},    {1568, 1568, 1018}};
  for (const auto& c : cases) {
    auto res = screenshot(nullptr, 0, c.max);
    ASSERT_TRUE(res) << c.max;
    EXPECT_EQ(res->picture.w, c.w) << c.max;
    EXPECT_EQ(res->picture.h, c.h) << c.max;
    Image pic = Picture(*res);
    EXPECT_EQ(pic.w, c.w);
    EXPECT_EQ(pic.h, c.h);
  }
  ExpectNoTempFile();
}

TEST_F(ShotTest, DisplayChoice) {
  auto res = screenshot(nullptr, 1, kShotMax);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->sx, -1920);
  EXPECT_EQ(res->screen, 1);
  EXPECT_EQ(res->picture.w, 1568);  // 1920 pixels at scale 1
  EXPECT_EQ(res->picture.h, 882);
  EXPECT_EQ(Calls("screencapture").back()["args"][4], "-1920,0,1920,1080");

  for (int screen : {5, -1, 2, INT32_MIN, INT32_MAX}) {
    res = screenshot(nullptr, screen, kShotMax);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->screen, 0) << screen;
    EXPECT_EQ(res->sx, 0) << screen;
  }
}

TEST(ShotSizeTest, WholeNumberRule) {
  struct Case {
    int w, h, max, ww, wh;
  } cases[] = {{3024, 1964, 1568, 1568, 1018}, {3024, 1964, 4000, 3024, 1964},
               {1964, 3024, 1568, 1018, 1568}, {100, 50, 0, 100, 50},
               {1, 5000, 1568, 1, 1568},       {5000, 2, 1568, 1568, 1}};
  for (const auto& c : cases) {
    auto [w, h] = shotSize(c.w, c.h, c.max);
    EXPECT_EQ(w, c.ww) << c.w << "x" << c.h << " max " << c.max;
    EXPECT_EQ(h, c.wh) << c.w << "x" << c.h << " max " << c.max;
  }
  EXPECT_EQ(maxInt(3, -4), 3);
}

TEST_F(ShotTest, Refusals) {
  struct Case {
    const char* name;
    Json scenario;
    std::string error;  // prefix
    bool captured;
  } cases[] = {
      {"no display", Json::object(), "экраны не найдены", false},
      {"no permission",
       {{"displays", {laptopDisplay()}}, {"screen_recording", false}},
       "у ZELK нет разрешения «Запись экрана»: человек включает его в Системных настройках, "
       "«Конфиденциальность и безопасность», «Запись экрана и системный звук», затем "
       "перезапускает ZELK",
       false},
      {"tool fails",
       {{"displays", {laptopDisplay()}},
        {"capture", {{"fail", "could not create image from display"}}}},
       "снимок не сделан: could not create image from display",
       true},
      {"empty capture",
       {{"displays", {laptopDisplay()}}, {"capture", {{"write", "empty"}}}},
       "снимок не читается: ",
       true},
      {"not a JPEG",
       {{"displays", {laptopDisplay()}}, {"capture", {{"write", "garbage"}}}},
       "снимок не читается: ",
       true},
      {"capture cut to 50 %",
       {{"displays", {laptopDisplay()}}, {"capture", {{"keep", 50}}}},
       "снимок не читается: Premature end of JPEG file",
       true},
      {"capture cut to 2 %",
       {{"displays", {laptopDisplay()}}, {"capture", {{"keep", 2}}}},
       "снимок не читается: Premature end of JPEG file",
       true},
  };
  for (const auto& c : cases) {
    ClearCalls();
    SetScenario(c.scenario);
    auto res = screenshot(nullptr, 0, kShotMax);
    ASSERT_FALSE(res) << c.name;
    EXPECT_TRUE(res.error().Text().starts_with(c.error)) << c.name << ": " << res.error().Text();
    EXPECT_EQ(Calls("screencapture").size(), c.captured ? 1u : 0u) << c.name;
    ExpectNoTempFile();
  }
}

TEST_F(ShotTest, FailedPermissionCheckDoesNotStopTheCapture) {
  SetScenario(
      {{"displays", {laptopDisplay()}}, {"jxa", {{"shotcheck", {{"fail", "boom (-2700)"}}}}}});
  auto res = screenshot(nullptr, 0, kShotMax);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->picture.w, 1568);
}

TEST_F(ShotTest, HungCaptureEndsWithTheRequest) {
  SetScenario({{"displays", {laptopDisplay()}}, {"capture", {{"hang", true}}}});
  auto ctx = Context::WithCancel(Context::Background());
  std::thread stop([&] {
    EXPECT_TRUE(WaitForCall("screencapture"));  // the scripts before it are done
    ctx->Cancel();
  });
  auto start = Clock::now();
  auto res = screenshot(ctx, 0, 1568);
  stop.join();
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "снимок не сделан: signal: killed");
  ExpectNoTempFile();
}

TEST_F(ShotTest, TemporaryFolderMissing) {
  testing::ScopedEnv gone("TMPDIR", tmp_ + "/gone");
  auto res = screenshot(nullptr, 0, 1568);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Text().starts_with("open " + tmp_ + "/gone/zelk-shot-"))
      << res.error().Text();
  EXPECT_TRUE(Calls("screencapture").empty());
}

}  // namespace
}  // namespace zelk::mac

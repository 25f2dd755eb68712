// The screenshot: display choice, size limit, refusals, the temporary file; the shrink of a
// capture, decoded, resampled and encoded again.
#include "desktop/shot_darwin.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <thread>

#include "base/base64.h"
#include "image/jpeg.h"
#include "image/jpeg_resize.h"
#include "image/resample.h"
#include "mac_standin.h"
#include "platform/platform.h"
#include "protocol/vocabulary.h"
#include "scoped_env.h"
#include "test_pictures.h"

namespace zelk::mac {

using namespace std::chrono_literals;

namespace {

using testing::laptopDisplay;
using testing::MacStandinTest;
using testing::testPicture;

// Runs the screenshot function against a scripted Mac, where a scenario sets the displays, the
// recording permission and what the capture tool writes. SetUp installs a laptop display and a
// second one to its left, and a test that needs other conditions replaces the scenario before it
// calls screenshot. Results are judged from three sides: the returned shot and its decoded JPEG,
// the recorded screencapture calls, and the temporary folder, which must be empty after success
// and failure alike.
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
  // The message is built only when the expectation fails, so the first entry is not read from an
  // empty list.
  void ExpectNoTempFile() { EXPECT_TRUE(TempEntries().empty()) << TempEntries()[0]; }
};

TEST_F(ShotTest, DefaultsShrinkTheRetinaCapture) {
  auto res = screenshot(nullptr, 0, kShotMax);
  ASSERT_TRUE(res) << res.error().Text();
  // The display is 1512x982 points at scale 2, so the capture is 3024x1964 pixels. The long side
  // shrinks to 1568 and the short one follows: 1964 * 1568 / 3024 = 1018.37, cut to 1018.
  EXPECT_EQ(res->picture.w, 1568);
  EXPECT_EQ(res->picture.h, 1018);
  // The source rectangle stays in display points, whatever size the picture was shrunk to.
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
  // A limit above the capture's 3024 pixels does not enlarge it, and zero or a negative limit
  // falls back to 1568. The short side is truncated, not rounded: for 800 it is 1964 * 800 / 3024
  // = 519.58, which gives 519.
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
  // 1080 * 1568 / 1920 is exactly 882.
  EXPECT_EQ(res->picture.h, 882);
  EXPECT_EQ(Calls("screencapture").back()["args"][4], "-1920,0,1920,1080");

  // With two displays only 0 and 1 are valid; 2 is the first index past the end. A bad index falls
  // back to display 0 instead of failing.
  for (int screen : {5, -1, 2, INT32_MIN, INT32_MAX}) {
    res = screenshot(nullptr, screen, kShotMax);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->screen, 0) << screen;
    EXPECT_EQ(res->sx, 0) << screen;
  }
}

// The long side may be the height, as in 1964x3024. A very thin picture keeps at least one pixel:
// 1 * 1568 / 5000 truncates to 0 and is raised to 1.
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
  // The first two cases must stop before the tool is started, the others after it. Errors are
  // matched by prefix because the decoder's own words may follow.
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

// A check that breaks is not the same as a check that answers no: only the latter refuses the
// shot.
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
  // Joined before any fatal assertion, since leaving the test with a joinable thread would
  // terminate the program.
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

// ---- The capture's shrink, on pictures made here.

TEST(ShrinkCaptureTest, FlatPicturesStayFlat) {
  Image flat{97, 61, {}};
  for (int i = 0; i < 97 * 61; i++) flat.px.insert(flat.px.end(), {200, 30, 90, 255});
  Image out = ResizeCatmullRom(flat, 40, 25);
  for (size_t i = 0; i < out.px.size(); i += 4) {
    ASSERT_EQ(out.px[i], 200);
    ASSERT_EQ(out.px[i + 1], 30);
    ASSERT_EQ(out.px[i + 2], 90);
  }
  // Through the whole capture path, 4:4:4 in, colour kept.
  auto jpeg = EncodeJpeg(flat, 95);
  ASSERT_TRUE(jpeg);
  auto pic = shrinkCapture(*jpeg, 40);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->w, 40);
  EXPECT_EQ(pic->h, 25);
}

TEST(ShrinkCaptureTest, CaptureKinds) {
  // Grey, 4:4:4 and odd sizes all give the sized picture.
  Image src = testPicture(1001, 777, 3);
  tjhandle tj = tjInitCompress();
  for (int sub : {TJSAMP_GRAY, TJSAMP_444, TJSAMP_422, TJSAMP_420}) {
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(
        tjCompress2(tj, src.px.data(), src.w, src.w * 4, src.h, TJPF_RGBX, &buf, &size, sub, 90, 0),
        0);
    std::string jpeg(reinterpret_cast<char*>(buf), size);
    tjFree(buf);
    auto pic = shrinkCapture(jpeg, 500);
    ASSERT_TRUE(pic) << sub;
    EXPECT_EQ(pic->w, 500) << sub;
    EXPECT_EQ(pic->h, 388) << sub;
    pic = shrinkCapture(jpeg, 2000);  // within the limit: re-encoded at its size
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->w, 1001);
    EXPECT_EQ(pic->h, 777);
  }
  tjDestroy(tj);

  for (std::string bad :
       {std::string(), std::string("not a picture"), std::string("\xff\xd8\xff", 3)}) {
    auto pic = shrinkCapture(bad, 1568);
    ASSERT_FALSE(pic);
    EXPECT_TRUE(pic.error().Text().starts_with("снимок не читается: ")) << pic.error().Text();
    EXPECT_GT(pic.error().Text().size(), std::string("снимок не читается: ").size());
  }
}

// A capture cut short or corrupted in the middle is an error, not a picture whose missing
// part the decoder filled with grey: each decoder alone, and the screenshot's own path.
TEST(ShrinkCaptureTest, DamagedCapturesAreErrors) {
  auto whole = EncodeJpeg(testPicture(1001, 777, 5), 90);
  ASSERT_TRUE(whole);
  const std::string& j = *whole;
  std::string corrupt = j;
  // A restart marker where the stream has no restart interval: the entropy data is broken.
  corrupt.replace(j.size() / 2, 2, "\xFF\xD3");
  struct {
    const char* label;
    std::string data;
  } cases[] = {
      {"cut to 50 %", j.substr(0, j.size() / 2)},
      {"cut to 2 %", j.substr(0, j.size() * 2 / 100)},
      {"without its end marker and last bytes", j.substr(0, j.size() - 40)},
      {"corrupt in the middle", corrupt},
  };
  auto half = [](int w, int h) { return std::pair{w / 2, h / 2}; };
  for (const auto& c : cases) {
    auto img = DecodeJpeg(c.data);
    EXPECT_FALSE(img) << c.label;
    auto planes = DecodeJpegPlanes(c.data);
    EXPECT_FALSE(planes) << c.label;
    auto halved = ResizeJpeg(c.data, half, kShotQuality);
    EXPECT_FALSE(halved) << c.label;
    auto pic = shrinkCapture(c.data, 500);
    ASSERT_FALSE(pic) << c.label;
    EXPECT_TRUE(pic.error().Text().starts_with("снимок не читается: ")) << pic.error().Text();
    EXPECT_GT(pic.error().Text().size(), std::string("снимок не читается: ").size()) << c.label;
  }
  EXPECT_TRUE(DecodeJpeg(j));  // the whole one still decodes
  EXPECT_TRUE(DecodeJpegPlanes(j));
  EXPECT_TRUE(ResizeJpeg(j, half, kShotQuality));
}

// The size a header names is taken only up to kMaxJpegPixels: a few hundred bytes naming a
// huge picture fail before a pixel buffer is made, instead of asking for gigabytes.
TEST(ShrinkCaptureTest, HeaderNamingAHugePictureIsRefused) {
  auto small = EncodeJpeg(testPicture(16, 16, 3), 90);
  ASSERT_TRUE(small);
  const size_t sof = small->find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The frame header: marker, length, precision, then height and width, big-endian.
  auto sized = [&](int w, int h) {
    std::string j = *small;
    j[sof + 5] = char(h >> 8), j[sof + 6] = char(h), j[sof + 7] = char(w >> 8),
            j[sof + 8] = char(w);
    return j;
  };
  struct {
    int w, h;
  } cases[] = {{8193, 8192}, {65500, 1025}, {1025, 65500}};
  for (const auto& c : cases) {
    const std::string want =
        "JPEG too large: " + std::to_string(c.w) + "x" + std::to_string(c.h) + " pixels";
    const std::string j = sized(c.w, c.h);
    auto img = DecodeJpeg(j);
    ASSERT_FALSE(img) << want;
    EXPECT_EQ(img.error().Text(), want);
    auto planes = DecodeJpegPlanes(j);
    ASSERT_FALSE(planes) << want;
    EXPECT_EQ(planes.error().Text(), want);
    auto resized = ResizeJpeg(
        j,
        [](int, int) {
          return std::pair{100, 100};
        },
        kShotQuality);
    ASSERT_FALSE(resized) << want;
    EXPECT_EQ(resized.error().Text(), want);
    auto pic = shrinkCapture(j, 1568);
    ASSERT_FALSE(pic) << want;
    EXPECT_EQ(pic.error().Text(), "снимок не читается: " + want);
  }
  EXPECT_TRUE(DecodeJpeg(sized(16, 16)));
}

}  // namespace
}  // namespace zelk::mac

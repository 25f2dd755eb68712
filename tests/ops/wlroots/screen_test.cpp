// The displays and the screenshot on a real headless sway: the start-up choice, the output in
// the shared plane, the picture against what the client drew, and the picture's coordinate
// fields leading a click back to the pixel they came from.
#include <cmath>

#include "base/base64.h"
#include "desktop/choose.h"
#include "image/jpeg.h"
#include "test_pictures.h"
#include "wlroots_fixture.h"
#include "xpattern.h"

namespace zelk::testing {
namespace {

using WlrootsScreen = WlrootsTest;

Image picture(const Json& shot) {
  auto jpeg = Base64Decode(shot["jpeg"].get<std::string>());
  EXPECT_TRUE(jpeg);
  auto img = DecodeJpeg(jpeg ? *jpeg : "");
  EXPECT_TRUE(img) << (img ? "" : img.error().Text());
  return img ? *img : Image{};
}

double psnr(const Image& a, const Image& b) {
  double se = 0;
  for (size_t i = 0; i < a.px.size(); i++) {
    if (i % 4 != 3) se += std::pow(double(a.px[i]) - b.px[i], 2);
  }
  const double mse = se / (double(a.w) * a.h * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A Wayland session whose compositor offers the wlroots protocols gets the wlroots backend,
// XWayland's DISPLAY beside it or not; an X11 session keeps X11; a socket nobody serves says
// so.
TEST_F(WlrootsScreen, TheChoiceAtStartAndInfo) {
  for (const auto& display : {std::optional<std::string>(), std::optional<std::string>(":97")}) {
    const DesktopChoice found = chooseDesktop(display, sway_->socket(), "wayland");
    EXPECT_EQ(found.kind, DesktopKind::kWlroots);
    EXPECT_EQ(found.waylandDisplay, sway_->socket());
    EXPECT_EQ(found.why, "");
  }
  EXPECT_EQ(chooseDesktop(std::nullopt, sway_->socket(), std::nullopt).kind, DesktopKind::kWlroots);
  // An X11 session is not asked about its WAYLAND_DISPLAY: here no X answers.
  EXPECT_EQ(chooseDesktop(":97", sway_->socket(), "x11").kind, DesktopKind::kNone);

  const DesktopChoice none = chooseDesktop(std::nullopt, "/nonexistent/wayland-9", "wayland");
  EXPECT_EQ(none.kind, DesktopKind::kNone);
  EXPECT_NE(none.why.find("сеанс Wayland «/nonexistent/wayland-9» не открывается"),
            std::string::npos)
      << none.why;

  Json info = Ok("info");
  EXPECT_EQ(info["screens"].dump(),
            R"([{"index":0,"x":0,"y":0,"w":1280,"h":800,"primary":true,"scale":1.0}])");
  EXPECT_EQ(info["desktop"], "wlroots");
}

// The picture is the client's window, which fills the output: as close to its pattern as the
// same JPEG quality allows.
TEST_F(WlrootsScreen, ThePictureMatchesThePattern) {
  WlClient& c = Client();
  ASSERT_EQ(c.w(), 1280);
  ASSERT_EQ(c.h(), 800);
  Image drawn{1280, 800, std::vector<uint8_t>(size_t(1280) * 800 * 4, 255)};
  for (int y = 0; y < 800; y++) {
    for (int x = 0; x < 1280; x++) {
      auto p = patternColor(0, x, y);
      std::copy(p.begin(), p.end(), &drawn.px[(size_t(y) * 1280 + x) * 4]);
    }
  }
  auto reference = DecodeJpeg(*EncodeJpeg(drawn, 80));
  ASSERT_TRUE(reference);

  Json shot = Ok("screenshot");
  EXPECT_EQ(shot["w"], 1280);
  EXPECT_EQ(shot["h"], 800);
  EXPECT_EQ(shot["sx"], 0);
  EXPECT_EQ(shot["sw"], 1280);
  EXPECT_EQ(shot["sh"], 800);
  Image img = picture(shot);
  ASSERT_EQ(img.w, 1280);
  ASSERT_EQ(img.h, 800);
  // Saturated blocks all over the screen are JPEG's hard case: the reference itself is near 25.
  EXPECT_GT(psnr(img, drawn), psnr(*reference, drawn) - 0.5);
  EXPECT_GT(psnr(img, drawn), 22);
}

// A picture shrunk to "max": the coordinate fields take a pixel of it back to the point of the
// screen it shows, so a click there lands where that colour was drawn.
TEST_F(WlrootsScreen, CoordinatesLeadAPixelBackToItsPoint) {
  WlClient& c = Client();
  Json shot = Ok("screenshot", {{"max", 640}});
  ASSERT_EQ(shot["w"], 640);
  ASSERT_EQ(shot["h"], 400);
  Image img = picture(shot);
  const double sx = shot["sx"], sy = shot["sy"], sw = shot["sw"], sh = shot["sh"];
  for (auto [px, py] : {std::pair{168, 88}, {200, 120}, {392, 248}, {296, 184}}) {
    const size_t from = c.Count();
    const double x = sx + px * sw / 640, y = sy + py * sh / 400;
    Ok("click", {{"x", x}, {"y", y}});
    auto press = c.WaitFor(
        [](const Json& e) { return e.value("ev", "") == "button" && e.value("press", false); },
        from);
    ASSERT_TRUE(press);
    c.Sync();  // its release too, before the next click
    auto drawn =
        patternColor(0, int((*press)["x"].get<double>()), int((*press)["y"].get<double>()));
    const uint8_t* p = &img.px[(size_t(py) * img.w + px) * 4];
    for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(p[ch], drawn[ch], 40) << px << "," << py;
    EXPECT_EQ((*press)["x"], int(x));
    EXPECT_EQ((*press)["y"], int(y));
  }
}

// A compositor gone (or never there) fails each operation with the reason, and the next
// operation on a live one works again.
TEST_F(WlrootsScreen, WithoutTheCompositorEveryOperationSaysWhy) {
  platform().waylandDisplay = "/nonexistent/wayland-9";
  const std::string why = "сеанс Wayland «/nonexistent/wayland-9» не открывается";
  for (const char* op : {"screenshot", "move", "click", "drag", "scroll", "key", "type", "windows",
                         "focus", "clipboard"}) {
    EXPECT_EQ(Err(op, {{"x", 1}, {"y", 1}, {"keys", "a"}, {"text", "a"}, {"title", "x"}}), why)
        << op;
  }
  EXPECT_EQ(Err("clipboard", {{"text", "x"}}), why);
  EXPECT_EQ(Ok("info")["screens"], nullptr);
  platform().waylandDisplay = sway_->socket();
  EXPECT_EQ(Ok("screenshot")["w"], 1280);
  Ok("move", {{"x", 5}, {"y", 5}});
}

}  // namespace
}  // namespace zelk::testing

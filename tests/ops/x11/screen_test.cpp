// The displays and the screenshot on a real X server: the start-up choice, RandR monitors in
// the shared plane, the picture against what the client drew, and the picture's coordinate
// fields leading a click back to the pixel they came from.
#include "x11_fixture.h"
// Xlib's macros must come after gtest's templates.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>

#include "base/base64.h"
#include "desktop/choose.h"
#include "desktop/shot.h"
#include "image/jpeg.h"
#include "image/resample.h"
#include "test_pictures.h"
#include "xpattern.h"

namespace zelk::testing {
namespace {

using X11Screen = X11Test;

Image picture(const Json& shot) {
  auto jpeg = Base64Decode(shot["jpeg"].get<std::string>());
  EXPECT_TRUE(jpeg);
  auto img = DecodeJpeg(jpeg ? *jpeg : "");
  EXPECT_TRUE(img) << (img ? "" : img.error().Text());
  return img ? *img : Image{};
}

// Two RandR monitors side by side on the root, the right one primary. The left one takes
// Xvfb's output, whose own monitor then goes.
void twoMonitors(const std::string& display, int w, int h) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  ASSERT_NE(res, nullptr);
  ASSERT_GE(res->noutput, 1);
  for (auto [name, x, primary] : {std::tuple{"LEFT", 0, false}, std::tuple{"RIGHT", w, true}}) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, primary ? 0 : 1);
    if (!primary) m->outputs[0] = res->outputs[0];
    m->name = XInternAtom(d, name, False);
    m->primary = primary;
    m->x = x;
    m->y = 0;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
  }
  XRRFreeScreenResources(res);
  XSync(d, False);
  XCloseDisplay(d);
}

TEST_F(X11Screen, TheStartUpChoiceFindsTheDisplay) {
  Start({.width = 1024, .height = 768});
  const DesktopChoice found = chooseDesktop(xvfb_->display(), std::nullopt);
  EXPECT_EQ(found.kind, DesktopKind::kX11);
  EXPECT_EQ(found.xDisplay, xvfb_->display());
  EXPECT_EQ(found.why, "");
  // A Wayland session with XWayland has DISPLAY as well.
  EXPECT_EQ(chooseDesktop(xvfb_->display(), "wayland-0").kind, DesktopKind::kX11);

  Json info = Ok("info");
  EXPECT_EQ(info["screens"].dump(),
            R"([{"index":0,"x":0,"y":0,"w":1024,"h":768,"primary":true,"scale":1.0}])");
  EXPECT_EQ(info["os"], linuxOSName());
  EXPECT_EQ(info["machine"], linuxMachineID());
  EXPECT_EQ(info["desktop"], "x11");
}

// The plane's origin is the primary monitor's corner, wherever RandR puts it: the monitor on
// its left has a negative x, in the description, the screenshot and the pointer alike.
TEST_F(X11Screen, MonitorsInTheSharedPlane) {
  Start({.width = 1280, .height = 480});
  twoMonitors(xvfb_->display(), 640, 480);
  Json info = Ok("info");
  EXPECT_EQ(info["screens"].dump(),
            R"([{"index":0,"x":0,"y":0,"w":640,"h":480,"primary":true,"scale":1.0},)"
            R"({"index":1,"x":-640,"y":0,"w":640,"h":480,"primary":false,"scale":1.0}])");

  XClient& c = Client({{.name = "left", .x = 0, .y = 0, .w = 320, .h = 240},
                       {.name = "right", .x = 640, .y = 0, .w = 320, .h = 240}});
  struct {
    int screen;
    const char* window;
    int64_t sx;
  } cases[] = {{-1, "right", 0}, {0, "right", 0}, {1, "left", -640}, {7, "right", 0}};
  for (const auto& k : cases) {
    Json shot = Ok("screenshot", {{"screen", k.screen}});
    EXPECT_EQ(shot["sx"], k.sx) << k.screen;
    EXPECT_EQ(shot["sy"], 0);
    EXPECT_EQ(shot["sw"], 640);
    EXPECT_EQ(shot["sh"], 480);
    EXPECT_EQ(shot["screen"], k.sx < 0 ? 1 : 0);
    // Each monitor shows its own window's pattern in its corner.
    Image img = picture(shot);
    ASSERT_EQ(img.w, 640);
    const int index = std::string(k.window) == "left" ? 0 : 1;
    auto want = patternColor(index, 40, 8);
    const uint8_t* px = &img.px[(size_t(8) * img.w + 40) * 4];
    for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(px[ch], want[ch], 40) << k.screen;
  }

  const size_t from = c.Count();
  Ok("click", {{"x", -600.5}, {"y", 10.9}});
  Ok("click", {{"x", 5}, {"y", 6}});
  auto presses = c.Sync(from);
  std::vector<std::string> seen;
  for (const Json& e : presses) {
    if (e["ev"] == "button" && e["press"] == true)
      seen.push_back(e["win"].get<std::string>() + " " + e["rx"].dump() + "," + e["ry"].dump());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"left 39,10", "right 645,6"}));
}

// The screen the client's window should make: its pattern at (x0, y0), black elsewhere.
Image drawnScreen(int w, int h, int x0, int y0, int ww, int wh) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
  for (int y = y0; y < y0 + wh; y++) {
    for (int x = x0; x < x0 + ww; x++) {
      auto c = patternColor(0, x - x0, y - y0);
      std::copy(c.begin(), c.end(), &img.px[(size_t(y) * w + x) * 4]);
    }
  }
  return img;
}

double psnr(const Image& a, const Image& b) {
  double se = 0;
  for (size_t i = 0; i < a.px.size(); i++) {
    if (i % 4 != 3) se += std::pow(double(a.px[i]) - b.px[i], 2);
  }
  const double mse = se / (double(a.w) * a.h * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The picture shows what the client drew, on a screen of 32-bit pixels and on one of 16: as
// close to it as the same JPEG quality allows, made of the very pixels drawn.
TEST_F(X11Screen, ThePictureMatchesThePattern) {
  const Image drawn = drawnScreen(640, 480, 64, 32, 384, 256);
  auto reference = DecodeJpeg(*EncodeJpeg(drawn, 80));
  ASSERT_TRUE(reference);
  const double best = psnr(*reference, drawn);
  for (int depth : {24, 16}) {
    SCOPED_TRACE(depth);
    Start({.width = 640, .height = 480, .depth = depth});
    Client({{.name = "p", .x = 64, .y = 32, .w = 384, .h = 256}});
    Json shot = Ok("screenshot");
    EXPECT_EQ(shot["w"], 640);
    EXPECT_EQ(shot["h"], 480);
    Image img = picture(shot);
    ASSERT_EQ(img.w, 640);
    ASSERT_EQ(img.h, 480);
    EXPECT_GT(psnr(img, drawn), best - 0.5);
    EXPECT_GT(psnr(img, drawn), 25);
    Stop();
  }
}

// A picture shrunk to "max": the coordinate fields take a pixel of it back to the point of the
// screen it shows, so a click there lands where that colour was drawn.
TEST_F(X11Screen, CoordinatesLeadAPixelBackToItsPoint) {
  Start({.width = 1280, .height = 800});
  XClient& c = Client({{.name = "p", .x = 320, .y = 160, .w = 512, .h = 384}});
  Json shot = Ok("screenshot", {{"max", 640}});
  ASSERT_EQ(shot["w"], 640);
  ASSERT_EQ(shot["h"], 400);
  Image img = picture(shot);
  const double sx = shot["sx"], sy = shot["sy"], sw = shot["sw"], sh = shot["sh"];
  // Picture pixels in the middle of the pattern's blocks.
  for (auto [px, py] : {std::pair{168, 88}, {200, 120}, {392, 248}, {296, 184}}) {
    const size_t from = c.Count();
    const double x = sx + px * sw / 640, y = sy + py * sh / 400;
    Ok("click", {{"x", x}, {"y", y}});
    auto press = c.WaitFor([](const Json& e) { return e["ev"] == "button" && e["press"]; }, from);
    ASSERT_TRUE(press);
    c.Sync();  // its release too, before the next click
    auto drawn = patternColor(0, (*press)["x"], (*press)["y"]);
    const uint8_t* p = &img.px[(size_t(py) * img.w + px) * 4];
    for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(p[ch], drawn[ch], 40) << px << "," << py;
    EXPECT_EQ((*press)["rx"], int(x));
    EXPECT_EQ((*press)["ry"], int(y));
  }
}

// Paints `img` over the whole root window of a 24-bit screen, where nothing paints over it.
void paintRoot(const std::string& display, const Image& img) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<char> bgrx(img.px.size());
  for (size_t i = 0; i < img.px.size(); i += 4) {
    bgrx[i] = char(img.px[i + 2]);
    bgrx[i + 1] = char(img.px[i + 1]);
    bgrx[i + 2] = char(img.px[i]);
  }
  const int scr = DefaultScreen(d);
  XImage* xi = XCreateImage(d, DefaultVisual(d, scr), DefaultDepth(d, scr), ZPixmap, 0, bgrx.data(),
                            img.w, img.h, 32, img.w * 4);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XPutImage(d, DefaultRootWindow(d), gc, xi, 0, 0, 0, 0, img.w, img.h);
  XSync(d, False);
  xi->data = nullptr;  // ours
  XDestroyImage(xi);
  XFreeGC(d, gc);
  XCloseDisplay(d);
}

// The screenshot's picture of the root's rectangle read whole, in one request, and taken
// through the steps one after the other.
std::string wholeFrameShot(const std::string& display, int x, int y, int w, int h, int max) {
  Display* d = XOpenDisplay(display.c_str());
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return "";
  XImage* im = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  EXPECT_NE(im, nullptr);
  std::string out;
  if (im != nullptr) {
    // Xvfb's 24-bit screen holds B, G, R, X.
    EXPECT_EQ(im->bits_per_pixel, 32);
    EXPECT_EQ(im->red_mask, 0xff0000u);
    EXPECT_EQ(im->byte_order, LSBFirst);
    auto pl = PlanesFromPixels(reinterpret_cast<const uint8_t*>(im->data), w, h, im->bytes_per_line,
                               PixelOrder::kBGRX, 1);
    EXPECT_TRUE(pl);
    auto [sw, sh] = shotSize(w, h, max);
    if (pl && (sw != w || sh != h)) *pl = ResizePlanes(*pl, sw, sh, 1);
    if (pl) out = Base64Encode(*EncodeJpegPlanes(*pl, kShotQuality));
    XDestroyImage(im);
  }
  XCloseDisplay(d);
  return out;
}

// Read strip by strip, through shared memory or through the socket, and encoded while it is
// read, the picture is the one read whole and processed step after step, byte for byte: on
// screens whose height ends inside a strip, shrunk or kept at its size, and on a monitor away
// from the root's corner.
TEST_F(X11Screen, TheStripsGiveTheBytesOfTheWholeFrame) {
  struct {
    int w, h;
    bool shm, twoMonitors;
    int screen, max;
    int x, mw;  // the monitor's left edge and width in the root
  } cases[] = {
      {1001, 703, true, false, 0, 0, 0, 1001},  // within the limit: encoded as it is read
      {1001, 703, true, false, 0, 500, 0, 1001}, {1001, 703, false, false, 0, 500, 0, 1001},
      {1280, 480, true, true, 0, 300, 640, 640},  // the primary, on the right
      {1280, 480, false, true, 1, 0, 0, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.shm ? " shm" : " socket") +
                 ", screen " + std::to_string(c.screen) + ", max " + std::to_string(c.max));
    Start({.width = c.w, .height = c.h, .sharedMemory = c.shm});
    if (c.twoMonitors) twoMonitors(xvfb_->display(), c.w / 2, c.h);
    paintRoot(xvfb_->display(), testPicture(c.w, c.h, uint32_t(c.w + c.max)));
    Json shot = Ok("screenshot", {{"screen", c.screen}, {"max", c.max}});
    const auto [w, h] = shotSize(c.mw, c.h, c.max);
    EXPECT_EQ(shot["w"], w);
    EXPECT_EQ(shot["h"], h);
    EXPECT_TRUE(shot["jpeg"] == wholeFrameShot(xvfb_->display(), c.x, 0, c.mw, c.h, c.max));
    Stop();
  }
}

// A bare Xvfb resets itself whenever its last client leaves and turns connections away
// meanwhile; our own short connections one after the other must not make it do so.
TEST_F(X11Screen, ABareServerStaysUpBetweenOperations) {
  Start({.width = 320, .height = 240, .resets = true});
  for (int i = 0; i < 60; i++) {
    auto r = ops_.Do(Context::Background(), i % 2 ? "move" : "screenshot",
                     {{"x", i}, {"y", i}, {"max", 100}});
    ASSERT_TRUE(r) << i << ": " << r.error().Text();
  }
}

// A new bare server that takes the display's name after the old one went is kept up too:
// the idle connection to the gone server is noticed and made again.
TEST_F(X11Screen, ABareServerThatReplacesAnotherStaysUpToo) {
  Start({.width = 320, .height = 240, .resets = true});
  ASSERT_TRUE(ops_.Do(Context::Background(), "screenshot", {{"max", 100}}));
  const std::string name = xvfb_->display();
  xvfb_.reset();
  auto next = Xvfb::Start({.width = 320, .height = 240, .resets = true});
  ASSERT_TRUE(next) << next.error().Text();
  xvfb_ = std::move(*next);
  if (xvfb_->display() != name) GTEST_SKIP() << "the new server took another display";
  for (int i = 0; i < 20; i++) {
    auto r = ops_.Do(Context::Background(), i % 2 ? "move" : "screenshot",
                     {{"x", i}, {"y", i}, {"max", 100}});
    ASSERT_TRUE(r) << i << ": " << r.error().Text();
  }
}

}  // namespace
}  // namespace zelk::testing

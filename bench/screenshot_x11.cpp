// The X11 screenshot from capture to the base64 JPEG at the product's size, on a 1920×1080
// Xvfb screen showing the shared screen-like picture, side by side with `import -window root`
// piped to Pillow's resize and save (bench/screenshot_pillow.py) in the same run. Prints
// the medians, their ratio (goal: at most 0.1) and where the reference spends its time.
//
// Run: build/bench/bench_screenshot_x11 [--runs=N] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/base64.h"
#include "base/json.h"
#include "base/parallel.h"
#include "bench_ratio.h"
#include "desktop/x11.h"
#include "image/jpeg.h"
#include "platform/allocator.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "screenshot_beside.h"
#include "xvfb.h"
// Xlib's macros come after everything else.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace zelk;

// The size of both the Xvfb screen and the picture painted on it, so the picture covers the whole
// root window.
constexpr int kW = 1920, kH = 1080;

// The shared capture's top-left corner, or flat panels with lines where it is missing.
Image screenPicture() {
  std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/../shared/bench/screen-3024x1964.jpg",
                   std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image out{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 4)};
  // A capture that cannot be decoded, or is smaller than the screen in either direction, falls
  // through to the generated picture.
  if (auto src = DecodeJpeg(data); src && src->w >= kW && src->h >= kH) {
    // Copied row by row because the source rows may be longer: each step takes the first 1920*4 =
    // 7680 bytes of a source row and skips the rest.
    for (int y = 0; y < kH; y++)
      std::copy_n(&src->px[size_t(y) * src->w * 4], kW * 4, &out.px[size_t(y) * kW * 4]);
    return out;
  }
  std::fprintf(stderr, "no shared capture: using a generated picture\n");
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      uint8_t* p = &out.px[(size_t(y) * kW + x) * 4];
      // Lines win over panels, and panels over the gradient. At x=500, y=100 there is no line and
      // the square index is 1, so red is 235, green 100*255/1080 = 23 and blue 200. Alpha stays 0,
      // which paint() never reads.
      const uint8_t v = y % 18 < 2 ? 20 : (x / 400 + y / 300) % 2 ? 235 : uint8_t(x * 255 / kW);
      p[0] = v, p[1] = uint8_t(y * 255 / kH), p[2] = 200;
    }
  }
  return out;
}

// Paints `img` on the root window, which nothing repaints after us.
bool paint(const std::string& display, const Image& img) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const int scr = DefaultScreen(d);
  std::vector<char> bgrx(img.px.size());
  for (size_t i = 0; i < img.px.size(); i += 4) {
    // RGBA is reordered to blue, green, red and an unused zero byte: 10, 20, 30 becomes 30, 20,
    // 10, 0. The image below is created over this buffer with rows of w*4 bytes, so it needs a
    // visual with four bytes per pixel.
    bgrx[i] = char(img.px[i + 2]);
    bgrx[i + 1] = char(img.px[i + 1]);
    bgrx[i + 2] = char(img.px[i]);
  }
  XImage* xi = XCreateImage(d, DefaultVisual(d, scr), DefaultDepth(d, scr), ZPixmap, 0, bgrx.data(),
                            img.w, img.h, 32, img.w * 4);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XPutImage(d, DefaultRootWindow(d), gc, xi, 0, 0, 0, 0, img.w, img.h);
  // XPutImage only queues the request. XSync waits until the server has handled it, so the picture
  // is in place when the function returns.
  XSync(d, False);
  // XDestroyImage would free the pixel data along with the structure, but that memory belongs to
  // the bgrx vector, which frees it itself.
  xi->data = nullptr;  // ours
  XDestroyImage(xi);
  XFreeGC(d, gc);
  XCloseDisplay(d);
  return true;
}

void BM_X11Screenshot(benchmark::State& state) {
  // Every iteration takes a new screenshot, so the capture is timed too, unlike the benchmarks in
  // bench/screenshot.cpp.
  for (auto _ : state) benchmark::DoNotOptimize(x11Desktop().screenshot(nullptr, 0, 0));
}
BENCHMARK(BM_X11Screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tuneAllocator();  // as the program's entry does
  std::vector<char*> rest(argv, argv + argc);
  const int runs = bench::TakeRuns(rest, 15);
  auto x = zelk::testing::Xvfb::Start({.width = kW, .height = kH});
  if (!x) {
    std::fprintf(stderr, "%s\n", x.error().Text().c_str());
    return 1;
  }
  if (!paint((*x)->display(), screenPicture())) return 1;
  platform().desktop = DesktopKind::kX11;
  platform().xDisplay = (*x)->display();
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return bench::screenshotBeside(
      x11Desktop(),
      {"X11 screenshot", kW, kH, "x11:" + (*x)->display(), "import", " (goal <= 0.10)"}, runs);
}

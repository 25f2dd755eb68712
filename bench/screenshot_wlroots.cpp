// The wlroots screenshot from capture to the base64 JPEG at the product's size, on a 1920×1080
// headless sway whose one window shows the shared screen-like picture, side by side with
// `grim` piped to Pillow's resize and save (bench/screenshot_pillow.py) in the same run.
// Prints the medians, their ratio and where the reference spends its time.
//
// Run: build/bench/bench_screenshot_wlroots [--runs=N] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/base64.h"
#include "base/json.h"
#include "base/parallel.h"
#include "bench_ratio.h"
#include "desktop/wlroots.h"
#include "image/jpeg.h"
#include "platform/allocator.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "screenshot_beside.h"
#include "sway.h"
#include "wlclient.h"

namespace {

using namespace zelk;

constexpr int kW = 1920, kH = 1080;

// The shared capture's top-left corner as an RGBA file for the client, or flat panels with
// lines where it is missing; its path.
std::string screenPicture(const std::string& dir) {
  std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/../shared/bench/screen-3024x1964.jpg",
                   std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  if (auto src = DecodeJpeg(data); src && src->w >= kW && src->h >= kH) {
    for (int y = 0; y < kH; y++)
      std::copy_n(&src->px[size_t(y) * src->w * 4], kW * 4, &px[size_t(y) * kW * 4]);
  } else {
    std::fprintf(stderr, "no shared capture: using a generated picture\n");
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW; x++) {
        uint8_t* p = &px[(size_t(y) * kW + x) * 4];
        const uint8_t v = y % 18 < 2 ? 20 : (x / 400 + y / 300) % 2 ? 235 : uint8_t(x * 255 / kW);
        p[0] = v, p[1] = uint8_t(y * 255 / kH), p[2] = 200;
      }
    }
  }
  const std::string path = dir + "/screen.rgba";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), px.size());
  return path;
}

void BM_WlrootsScreenshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wlrootsDesktop().screenshot(nullptr, 0, 0));
}
BENCHMARK(BM_WlrootsScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tuneAllocator();  // as the program's entry does
  std::vector<char*> rest(argv, argv + argc);
  const int runs = bench::TakeRuns(rest, 15);
  auto sway = zelk::testing::Sway::Start({.width = kW, .height = kH});
  if (!sway) {
    std::fprintf(stderr, "%s\n", sway.error().Text().c_str());
    return 1;
  }
  std::error_code ec;
  const std::string dir =
      std::filesystem::temp_directory_path(ec) / ("zelk-bench-wlr-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir, ec);
  auto client = zelk::testing::WlClient::Start(
      **sway, {.title = "screen", .rgba = screenPicture(dir), .rgbaW = kW, .rgbaH = kH});
  std::filesystem::remove_all(dir, ec);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().Text().c_str());
    return 1;
  }
  platform().desktop = DesktopKind::kWlroots;
  platform().waylandDisplay = (*sway)->socket();
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return bench::screenshotBeside(
      wlrootsDesktop(), {"wlroots screenshot", kW, kH, "wayland:" + (*sway)->socket(), "grim", ""},
      runs);
}

// The screenshot pipeline after capture (decode 3024×1964, Catmull-Rom to 1568×1018, JPEG
// q80, base64), side by side with Python Pillow doing the same steps in the same run.
// Prints the ratio of the medians and the PSNR of both outputs against a double-precision
// Catmull-Rom reference. The stage benchmarks show where the time goes, and compare our
// resampler with stb_image_resize's Catmull-Rom.
//
// Run: build/bench/bench_screenshot [--runs=N] [--capture=FILE.jpg] [google benchmark flags]
// Without --capture the shared screen-like capture beside the source tree is used.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/parallel.h"
#include "bench_ratio.h"
#include "desktop/shot_darwin.h"
#include "image/jpeg.h"
#include "image/jpeg_resize.h"
#include "image/resample.h"
#include "platform/allocator.h"
#include "platform/process.h"
#include "protocol/vocabulary.h"

namespace {

using namespace zelk;

// A path that cannot be opened gives an empty string, which capture() takes as the sign to
// generate a picture.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A screen-like stand-in when the shared capture is not beside the source tree: flat panels,
// sharp edges, thin lines and a noisy tile.
std::string makeCapture() {
  Image img;
  img.w = 3024;
  img.h = 1964;
  img.px.resize(size_t(img.w) * img.h * 4);
  // The fixed seed gives the same noise on every run, so timings and PSNR stay comparable.
  std::mt19937 rng(7);
  for (int y = 0; y < img.h; y++) {
    for (int x = 0; x < img.w; x++) {
      uint8_t* p = &img.px[(size_t(y) * img.w + x) * 4];
      // Panels are 400×300 squares in a checkerboard, and lines are 2 rows of every 18, 420 pixels
      // of every 600. At x=500, y=100 the panel index is 1+0, so the pixel is grey 235. At x=100,
      // y=0 a line crosses a non-panel square: red is 20, green 100*255/3024 = 8, blue 0.
      bool panel = (x / 400 + y / 300) % 2;
      bool line = y % 18 < 2 && x % 600 < 420;
      uint8_t v = line ? 20 : panel ? 235 : 60;
      if (x > 2400 && y > 1400) v = uint8_t(rng());
      p[0] = v;
      p[1] = uint8_t(panel ? v : x * 255 / img.w);
      p[2] = uint8_t(panel ? v : y * 255 / img.h);
      p[3] = 255;
    }
  }
  return *EncodeJpeg(img, 90);
}

// Not const because main() may replace it from --capture. That has to happen before the first
// capture() call, which reads the path once and keeps the data.
std::string capturePath = std::string(ZELK_SOURCE_DIR) + "/../shared/bench/screen-3024x1964.jpg";

const std::string& capture() {
  static const std::string data = [] {
    std::string d = readFile(capturePath);
    if (d.empty()) {
      std::fprintf(stderr, "no %s: using a generated picture\n", capturePath.c_str());
      d = makeCapture();
    }
    return d;
  }();
  return data;
}

// Decoded once and shared as the input of the RGBA benchmarks and the PSNR reference, so those do
// not pay for a decode on each iteration.
const Image& decoded() {
  static const Image img = *DecodeJpeg(capture());
  return img;
}

std::pair<int, int> target() { return shotSize(decoded().w, decoded().h, kShotMax); }

void BM_Pipeline(benchmark::State& state) {
  for (auto _ : state) {
    auto pic = mac::shrinkCapture(capture(), kShotMax);
    benchmark::DoNotOptimize(pic);
  }
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same steps one after the other, as before the resampling followed the decoder.
void BM_PipelineInTurn(benchmark::State& state) {
  auto [w, h] = target();
  for (auto _ : state) {
    Planes pl = ResizePlanes(*DecodeJpegPlanes(capture()), w, h);
    auto pic = Base64Encode(*EncodeJpegPlanes(pl, kShotQuality));
    benchmark::DoNotOptimize(pic);
  }
}
BENCHMARK(BM_PipelineInTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder the resampling follows, alone.
void BM_DecodePlanesInRows(benchmark::State& state) {
  for (auto _ : state) {
    auto pl = JpegPlanesFor(capture());
    // The planes are allocated afresh inside the loop, so that cost is counted. The callback does
    // nothing, which leaves the decoder without any resampling attached.
    benchmark::DoNotOptimize(DecodeJpegPlanesInto(capture(), *pl, [](const int*) {}));
  }
}
BENCHMARK(BM_DecodePlanesInRows)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeJpeg(capture()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// The resamplers' argument: threads asked for, 0 for the program's own choice.
void BM_Resize(benchmark::State& state) {
  // target() decodes the capture on first use, so calling it here keeps that decode out of the
  // timed loop.
  auto [w, h] = target();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResizeCatmullRom(decoded(), w, h, int(state.range(0))));
  }
}
BENCHMARK(BM_Resize)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ResizeStb(benchmark::State& state) {
  auto [w, h] = target();
  const Image& src = decoded();
  for (auto _ : state) {
    Image out;
    out.w = w;
    out.h = h;
    out.px.assign(size_t(w) * h * 4, 0);
    // The linear colour space and ALPHA_CHANNEL_NONE make stb filter the stored bytes of all four
    // channels alike, with no sRGB conversion or alpha weighting. The output is allocated inside
    // the loop, so its cost is part of the figure.
    stbir_resize_uint8_generic(src.px.data(), src.w, src.h, src.w * 4, out.px.data(), w, h, w * 4,
                               4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ResizeStb)->Unit(benchmark::kMillisecond);

void BM_DecodePlanes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeJpegPlanes(capture()));
}
BENCHMARK(BM_DecodePlanes)->Unit(benchmark::kMillisecond);

void BM_ResizePlanes(benchmark::State& state) {
  auto [w, h] = target();
  Planes src = *DecodeJpegPlanes(capture());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResizePlanes(src, w, h, int(state.range(0))));
  }
}
BENCHMARK(BM_ResizePlanes)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(6)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EncodePlanes(benchmark::State& state) {
  auto [w, h] = target();
  // The small picture is made before the loop, so only the encoder is timed.
  Planes small = ResizePlanes(*DecodeJpegPlanes(capture()), w, h);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeJpegPlanes(small, kShotQuality));
}
BENCHMARK(BM_EncodePlanes)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  auto [w, h] = target();
  Image small = ResizeCatmullRom(decoded(), w, h);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeJpeg(small, kShotQuality));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Base64(benchmark::State& state) {
  auto [w, h] = target();
  std::string jpeg = *EncodeJpeg(ResizeCatmullRom(decoded(), w, h), kShotQuality);
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(jpeg));
}
BENCHMARK(BM_Base64)->Unit(benchmark::kMillisecond);

// Catmull-Rom in double precision, written out directly (no shared code with the program):
// for each destination sample every source sample within the widened support, weights
// renormalised over the clipped run. RGB only, values not rounded.
std::vector<double> referenceResize(const Image& src, int w, int h) {
  // The kernel is 1 at distance 0 and 0 at distances 1, 2 and beyond. In between it is 0.5625 at
  // 0.5 and dips to -0.0625 at 1.5; these negative lobes let a result overshoot the source range
  // near edges.
  auto kernel = [](double x) {
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0.0;
  };
  // Fills wt with the weights for destination sample d and sets lo to the first source index they
  // apply to. For 3024 to 1568 the scale is 1.929 and the support 3.857; d=100 has its centre at
  // 193.82, so the run is 189 to 197, nine samples. At d=0 the centre is 0.96 and the run is
  // clipped to 0 to 4.
  auto weights = [&](int srcLen, int dstLen, int d, int& lo, std::vector<double>& wt) {
    double scale = double(srcLen) / dstLen, support = 2 * std::max(1.0, scale);
    double center = (d + 0.5) * scale;
    lo = std::max(0, int(std::floor(center - support)));
    int hi = std::min(srcLen, int(std::ceil(center + support)));
    wt.clear();
    double sum = 0;
    for (int k = lo; k < hi; k++) {
      wt.push_back(kernel((k + 0.5 - center) / std::max(1.0, scale)));
      sum += wt.back();
    }
    // Clipping at the borders and sampling the kernel at discrete points leave a sum other than 1.
    // Dividing by it keeps a flat area at its own value.
    for (double& v : wt) v /= sum;
  };
  // mid is already at the destination width but still has the source height: columns are resampled
  // first, then rows.
  std::vector<double> mid(size_t(w) * src.h * 3), out(size_t(w) * h * 3);
  std::vector<double> wt;
  for (int x = 0; x < w; x++) {
    int lo;
    weights(src.w, w, x, lo, wt);
    for (int y = 0; y < src.h; y++) {
      for (int c = 0; c < 3; c++) {
        double s = 0;
        for (size_t k = 0; k < wt.size(); k++) {
          s += wt[k] * src.px[(size_t(y) * src.w + lo + k) * 4 + c];
        }
        // Left unclamped, so that overshoot from the horizontal pass still reaches the vertical
        // one. Only the final value is limited to 0..255.
        mid[(size_t(y) * w + x) * 3 + c] = s;
      }
    }
  }
  for (int y = 0; y < h; y++) {
    int lo;
    weights(src.h, h, y, lo, wt);
    for (int x = 0; x < w; x++) {
      for (int c = 0; c < 3; c++) {
        double s = 0;
        for (size_t k = 0; k < wt.size(); k++) s += wt[k] * mid[((lo + k) * w + x) * 3 + c];
        out[(size_t(y) * w + x) * 3 + c] = std::clamp(s, 0.0, 255.0);
      }
    }
  }
  return out;
}

// ref holds three doubles per pixel and img four bytes, so alpha is skipped; both must have the
// same width and height. An error of 1 in every sample gives 10*log10(65025) = 48.13 dB, and
// identical pictures give infinity.
double psnr(const std::vector<double>& ref, const Image& img) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < size_t(img.w) * img.h; i++) {
    for (int c = 0; c < 3; c++) {
      double d = ref[i * 3 + c] - img.px[i * 4 + c];
      se += d * d;
      n++;
    }
  }
  return 10 * std::log10(255.0 * 255.0 / (se / n));
}

int sideBySide(int runs) {
  namespace fs = std::filesystem;
  std::string dir =
      (fs::temp_directory_path() / ("zelk-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  std::string src = dir + "/capture.jpg", pillowOut = dir + "/pillow.jpg";
  std::ofstream(src, std::ios::binary) << capture();

  std::vector<double> ours;
  std::string ourJpeg;
  int w = 0, h = 0;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    auto pic = mac::shrinkCapture(capture(), kShotMax);
    ours.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!pic) {
      std::fprintf(stderr, "pipeline failed: %s\n", pic.error().Text().c_str());
      return 1;
    }
    w = pic->w;
    h = pic->h;
    if (i == 0) ourJpeg = *Base64Decode(pic->base64);
  }

  ProcessSpec py{{"/usr/bin/python3", std::string(ZELK_SOURCE_DIR) + "/bench/screenshot_pillow.py",
                  src, pillowOut, std::to_string(runs)}};
  auto run = RunProcess(nullptr, py);
  std::error_code ec;
  if (!run || !run->Ok()) {
    std::fprintf(stderr, "Pillow reference failed: %s\n",
                 run ? (run->err + run->Describe()).c_str() : run.error().Text().c_str());
    fs::remove_all(dir, ec);
    return 1;
  }
  Json pil = Json::parse(run->out);
  auto pillowImg = DecodeJpeg(readFile(pillowOut));
  fs::remove_all(dir, ec);
  auto ourImg = DecodeJpeg(ourJpeg);
  auto ref = referenceResize(decoded(), w, h);

  double oursMs = bench::Median(ours), pilMs = pil["total"].get<double>();
  std::printf("\nscreenshot pipeline after capture, %dx%d -> %dx%d, median of %d runs, %d cores\n",
              decoded().w, decoded().h, w, h, runs, CoreCount());
  std::printf("  ours    %7.2f ms  (%d x %d, %zu bytes JPEG)\n", oursMs, w, h, ourJpeg.size());
  std::printf(
      "  Pillow  %7.2f ms  (%d x %d, %d bytes JPEG; decode %.2f, resize %.2f, encode %.2f, base64 "
      "%.2f)\n",
      pilMs, pil["w"].get<int>(), pil["h"].get<int>(), pil["bytes"].get<int>(),
      pil["decode"].get<double>(), pil["resize"].get<double>(), pil["encode"].get<double>(),
      pil["base64"].get<double>());
  std::printf("  ratio ours/Pillow = %.3f (goal <= 0.20)\n", oursMs / pilMs);
  std::printf("  PSNR vs double Catmull-Rom: ours %.2f dB, Pillow %.2f dB\n", psnr(ref, *ourImg),
              psnr(ref, *pillowImg));
  Image rgba = ResizeCatmullRom(decoded(), w, h);
  std::printf("  PSNR of the RGBA resampler alone (before JPEG): %.2f dB\n", psnr(ref, rgba));
  auto viaRgba = DecodeJpeg(*EncodeJpeg(rgba, kShotQuality));
  std::printf("  PSNR of the RGBA path (fallback for non-YCbCr captures): %.2f dB\n",
              psnr(ref, *viaRgba));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tuneAllocator();  // as the program's entry does
  std::vector<char*> rest(argv, argv + argc);
  const int runs = bench::TakeRuns(rest, 15);
  if (auto path = bench::TakeFlag(rest, "capture")) capturePath = *path;
  // Counted only now, since taking out this program's own flags can shorten the list handed to the
  // benchmark library.
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return sideBySide(runs);
}

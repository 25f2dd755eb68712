// The Linux screenshot benchmarks' figure: our backend's screenshot of the whole screen beside
// the system's capture tool piped to Pillow (bench/screenshot_pillow.py), timed in the same
// run; prints both medians, the reference's stages and their ratio.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/parallel.h"
#include "bench_ratio.h"
#include "desktop/desktop.h"
#include "platform/process.h"

namespace zelk::bench {

// What is compared: `title` ("X11 screenshot"), the screen's size, `source` for the script
// ("x11:<display>", "wayland:<socket>"), `tool` (its capture tool's name) and `goal` (the
// ratio's goal, "" for none). Returns the process's exit status.
struct Beside {
  const char* title;
  int w, h;
  std::string source;
  const char* tool;
  const char* goal;
};

inline int screenshotBeside(Desktop& d, const Beside& b, int runs) {
  std::vector<double> ours;
  int w = 0, h = 0;
  size_t bytes = 0;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    auto shot = d.screenshot(nullptr, 0, 0);
    ours.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!shot) {
      std::fprintf(stderr, "screenshot failed: %s\n", shot.error().Text().c_str());
      return 1;
    }
    w = shot->picture.w, h = shot->picture.h;
    bytes = Base64Decode(shot->picture.base64)->size();
  }
  namespace fs = std::filesystem;
  const std::string out =
      (fs::temp_directory_path() / ("zelk-bench-shot-" + std::to_string(getpid()) + ".jpg"))
          .string();
  ProcessSpec py{{"/usr/bin/python3", std::string(ZELK_SOURCE_DIR) + "/bench/screenshot_pillow.py",
                  b.source, out, std::to_string(runs)}};
  auto run = RunProcess(nullptr, py);
  std::error_code ec;
  fs::remove(out, ec);
  if (!run || !run->Ok()) {
    std::fprintf(stderr, "%s + Pillow reference failed: %s\n", b.tool,
                 run ? (run->err + run->Describe()).c_str() : run.error().Text().c_str());
    return 1;
  }
  Json ref = Json::parse(run->out);
  const double oursMs = Median(ours), refMs = ref["total"].get<double>();
  std::printf("\n%s, %dx%d screen -> %dx%d JPEG, median of %d runs, %d cores\n", b.title, b.w, b.h,
              w, h, runs, CoreCount());
  const std::string label = std::string(b.tool) + " + Pillow";
  std::printf("  %-16s %7.2f ms  (%zu bytes JPEG)\n", "ours", oursMs, bytes);
  std::printf(
      "  %-16s %7.2f ms  (%d x %d, %d bytes JPEG; %s %.2f, decode %.2f, resize %.2f, encode "
      "%.2f, base64 %.2f)\n",
      label.c_str(), refMs, ref["w"].get<int>(), ref["h"].get<int>(), ref["bytes"].get<int>(),
      b.tool, ref["capture"].get<double>(), ref["decode"].get<double>(),
      ref["resize"].get<double>(), ref["encode"].get<double>(), ref["base64"].get<double>());
  std::printf("  ratio ours/reference = %.3f%s\n", oursMs / refMs, b.goal);
  return 0;
}

}  // namespace zelk::bench

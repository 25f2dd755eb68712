// The runner's cost: "run" of `true` against spawning `/bin/sh -c true` directly, and the
// peak memory of a run that prints 3 MiB (high-water mark of the resident set, reset just
// before the run, against the resident set at idle).
#include <fcntl.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "bench_ratio.h"
#include "ops/ops.h"
#include "ops/run.h"

using namespace std::chrono_literals;

namespace {

void BM_OursRunTrueSh(benchmark::State& state) {
  auto ctx = zelk::Context::Background();
  for (auto _ : state) {
    auto r = zelk::runCommand(ctx, "sh", "true", "/tmp", 10s);
    if (!r || r->Code != 0) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_OursRunTrueSh)->Unit(benchmark::kMillisecond);

void BM_SpawnShTrue(benchmark::State& state) {
  for (auto _ : state) zelk::bench::SpawnWait({"/bin/sh", "-c", "true"}, false);
}
BENCHMARK(BM_SpawnShTrue)->Unit(benchmark::kMillisecond);

// For information: the default login shell, with its profile.
void BM_OursRunTrueZshLogin(benchmark::State& state) {
  auto ctx = zelk::Context::Background();
  for (auto _ : state) {
    auto r = zelk::runCommand(ctx, "", "true", "/tmp", 10s);
    if (!r || r->Code != 0) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_OursRunTrueZshLogin)->Unit(benchmark::kMillisecond);

void BM_SpawnZshLoginTrue(benchmark::State& state) {
  for (auto _ : state) zelk::bench::SpawnWait({"/bin/zsh", "-l", "-c", "true"}, false);
}
BENCHMARK(BM_SpawnZshLoginTrue)->Unit(benchmark::kMillisecond);

using zelk::bench::statusKB;

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void measurePeak(const char* label, const std::string& command, bool throughOps) {
  auto ctx = zelk::Context::Background();
  zelk::Ops ops;
  // Warm up once so that the allocator and thread start-up are counted in "idle".
  (void)zelk::runCommand(ctx, "sh", "true", "/tmp", 10s);
  const long idle = statusKB("VmRSS:");
  resetPeak();
  size_t kept = 0;
  if (throughOps) {
    auto r = ops.Do(ctx, "run", {{"command", command}, {"shell", "sh"}});
    std::string reply = zelk::DumpJson(*r);
    kept = reply.size();
  } else {
    auto r = zelk::runCommand(ctx, "sh", command, "/tmp", 30s);
    kept = r->Stdout.size() + r->Stderr.size();
  }
  const long peak = statusKB("VmHWM:");
  std::printf("PEAK %-44s idle %6ld kB, peak %6ld kB, above idle %5.2f MiB (kept %zu bytes)\n",
              label, idle, peak, (peak - idle) / 1024.0, kept);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string three = "head -c 3145728 /dev/zero | tr '\\0' a";
  measurePeak("runCommand, 3 MiB on stdout", three, false);
  measurePeak("runCommand, 3 MiB on stdout and on stderr", three + "; " + three + " >&2", false);
  measurePeak("Ops::Do + JSON reply, 3 MiB on stdout", three, true);
  return zelk::bench::RunWithRatios(
      argc, argv,
      {{"BM_OursRunTrueSh", "BM_SpawnShTrue"}, {"BM_OursRunTrueZshLogin", "BM_SpawnZshLoginTrue"}});
}

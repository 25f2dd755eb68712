// Runs the registered benchmarks and prints, for each (ours, reference) pair, the ratio of
// their mean wall times per iteration, measured in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace zelk::bench {

// kB of a "Vm..." line of /proc/self/status (VmRSS:, VmHWM:), or -1.
inline long statusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

class CaptureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  CaptureReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const auto& [ours, ref] : pairs) {
    auto a = rep.times.find(ours), b = rep.times.find(ref);
    if (a == rep.times.end() || b == rep.times.end() || b->second == 0) continue;
    std::printf("RATIO %s / %s = %.3f\n", ours.c_str(), ref.c_str(), a->second / b->second);
  }
  benchmark::Shutdown();
  return 0;
}

// The median of `v` (not empty).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Takes "--name=value" out of `args` (the program's arguments, the rest left for Google
// Benchmark); the value of its last appearance, or none.
inline std::optional<std::string> TakeFlag(std::vector<char*>& args, std::string_view name) {
  const std::string prefix = "--" + std::string(name) + "=";
  std::optional<std::string> value;
  std::erase_if(args, [&](char* a) {
    if (!std::string_view(a).starts_with(prefix)) return false;
    value = a + prefix.size();
    return true;
  });
  return value;
}

// Takes "--runs=N" out of `args`: N, at least 1, or `def`.
inline int TakeRuns(std::vector<char*>& args, int def) {
  auto v = TakeFlag(args, "runs");
  return v ? std::max(1, std::atoi(v->c_str())) : def;
}

// Spawns argv (stdout to /dev/null when asked) and waits; the exit status.
inline int SpawnWait(std::vector<std::string> args, bool quiet) {
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

}  // namespace zelk::bench

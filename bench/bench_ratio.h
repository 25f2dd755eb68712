// Runs the registered benchmarks and prints, for each (ours, reference) pair, the ratio of
// their mean wall times per iteration (or of a counter of both), measured in the same run,
// with the goal beside it when one is given.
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
      if (r.run_type != Run::RT_Iteration) continue;
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      for (const auto& [name, c] : r.counters) counters[r.benchmark_name() + " " + name] = c.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> counters;  // "<benchmark> <counter>"
};

// One line of the summary: ours / ref, of the mean time or of `counter`, beside `goal`.
struct Ratio {
  std::string ours, ref;
  std::string counter;               // "" for the mean wall time per iteration
  std::string goal;                  // e.g. "<= 2.0"; "" for none
  std::string refCounter = counter;  // the reference's counter, when another
};

// One figure of a benchmark printed beside its goal (a throughput, say).
struct Figure {
  std::string bench, counter;
  double scale = 1;  // the counter is printed divided by this
  std::string unit, goal;
};

inline int RunWithGoals(int argc, char** argv, const std::vector<Ratio>& ratios,
                        const std::vector<Figure>& figures = {}) {
  benchmark::Initialize(&argc, argv);
  CaptureReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto value = [&](const std::string& bench, const std::string& counter) -> double {
    if (counter.empty()) {
      auto it = rep.times.find(bench);
      return it == rep.times.end() ? 0 : it->second;
    }
    auto it = rep.counters.find(bench + " " + counter);
    return it == rep.counters.end() ? 0 : it->second;
  };
  for (const Ratio& r : ratios) {
    double a = value(r.ours, r.counter), b = value(r.ref, r.refCounter);
    if (a == 0 || b == 0) continue;
    auto named = [](const std::string& c, const std::string& bench) {
      return c.empty() ? bench : c + " " + bench;
    };
    std::printf("RATIO %s / %s = %.3f", named(r.counter, r.ours).c_str(),
                named(r.refCounter, r.ref).c_str(), a / b);
    if (!r.goal.empty()) std::printf("   goal %s", r.goal.c_str());
    std::printf("\n");
  }
  for (const Figure& f : figures) {
    double v = value(f.bench, f.counter);
    if (v == 0) continue;
    std::printf("FIGURE %s %s = %.1f %s   goal %s\n", f.counter.c_str(), f.bench.c_str(),
                v / f.scale, f.unit.c_str(), f.goal.c_str());
  }
  benchmark::Shutdown();
  return 0;
}

inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Ratio> ratios;
  for (const auto& [ours, ref] : pairs) ratios.push_back({ours, ref, "", ""});
  return RunWithGoals(argc, argv, ratios);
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

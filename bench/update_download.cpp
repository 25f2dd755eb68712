// Update download: our streamed download with its SHA-256 (fetchPackage, the first step of
// every installation) against curl writing the same URL to a file followed by sha256sum,
// over loopback from the development panel, in the same run. Also the peak resident memory
// (VmHWM) of a process doing our download, for packages of different sizes: it stays flat
// because the body goes to disk and into the digest piece by piece.
//
//   build/bench/bench_update_download [MiB ...]     (default: 50 200)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "devpanel.h"
#include "update/update.h"

// Handed to posix_spawn below, so the children get this process's environment, including the HOME
// that main sets.
extern char** environ;

namespace {

using Seconds = std::chrono::duration<double>;
constexpr char kToken[] = "bench-token";
// Each package size is timed this many times. The shortest time counts for both contenders, while
// the memory column keeps the highest peak.
constexpr int kRounds = 3;

using zelk::bench::statusKB;

// Runs args[0] as a path, with no search of PATH, and waits for it. The argv pointers lead into
// args, which is taken by value so that the strings are writable and outlive the spawn. Returns
// the exit code, or -1 when the spawn fails or a signal ends the child.
int spawnWait(std::vector<std::string> args, const std::string& stdoutTo = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only descriptor 1 is redirected, so error messages from the client and curl still reach the
  // terminal. Truncation leaves just the latest round's line in the result file.
  posix_spawn_file_actions_addopen(&fa, 1, stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The child: one download, printing "<seconds> <VmHWM kB before> <VmHWM kB after>".
int client(const std::string& url, const std::string& path, const std::string& sha) {
  auto t = zelk::NewTransport(false);
  // VmHWM is a high-water mark that does not fall when memory is freed, so the idle figure must be
  // read before the download. For the same reason each round needs a fresh process.
  long before = statusKB("VmHWM:");
  auto t0 = std::chrono::steady_clock::now();
  auto r = zelk::fetchPackage(*t, zelk::Context::Background(), url, kToken,
                              std::chrono::seconds(600), path, sha);
  double secs = Seconds(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "download failed: %s\n", r.error().Text().c_str());
    return 1;
  }
  std::printf("%.6f %ld %ld\n", secs, before, statusKB("VmHWM:"));
  return 0;
}

void makePackage(const std::string& path, size_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> buf((1 << 20) / 8);
  // The size goes into the seed, so packages of different sizes differ while a repeated run writes
  // the same bytes. x carries on from block to block, which keeps the blocks from repeating.
  uint64_t x = 0x9e3779b97f4a7c15ull ^ mib;
  for (size_t m = 0; m < mib; m++) {
    for (auto& w : buf) {  // xorshift: incompressible, like a zip
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(1 << 20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client") return client(argv[2], argv[3], argv[4]);

  std::vector<size_t> sizes;
  for (int i = 1; i < argc; i++) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {50, 200};

  std::string tmpl = (std::filesystem::temp_directory_path() / "zelk-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl;
  setenv("HOME", dir.c_str(), 1);  // the benchmark's own HOME, for its whole run

  auto started = devpanel::Panel::Start();
  if (!started) {
    std::fprintf(stderr, "panel: %s\n", started.error().Text().c_str());
    return 1;
  }
  auto& panel = *started;
  panel->AddToken(kToken);
  const std::string url = panel->Url() + "/api/pcs/update";
  const std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return 1;
  exe[n] = 0;

  std::printf("%8s %14s %14s %8s %16s %16s\n", "package", "ours MB/s", "curl+sha MB/s", "ratio",
              "VmHWM idle kB", "VmHWM peak kB");
  for (size_t mib : sizes) {
    const std::string pkg = dir + "/pkg-" + std::to_string(mib) + ".zip";
    makePackage(pkg, mib);
    auto sha = devpanel::FileSha256(pkg);
    if (!sha) return 1;
    panel->SetUpdateFile(pkg);
    const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;

    double ours = 1e9, ref = 1e9;
    long idle = 0, peak = 0;
    for (int round = 0; round < kRounds; round++) {
      const std::string out = dir + "/ours.zip", res = dir + "/client.txt";
      if (spawnWait({exe, "--client", url, out, *sha}, res) != 0) return 1;
      std::ifstream in(res);
      double secs;
      long before, after;
      in >> secs >> before >> after;
      ours = std::min(ours, secs);
      idle = before;
      peak = std::max(peak, after);
      std::filesystem::remove(out);

      const std::string got = dir + "/curl.zip";
      auto t0 = std::chrono::steady_clock::now();
      int c = spawnWait({"/usr/bin/curl", "-sS", "-f", "-o", got, "-H",
                         std::string("Authorization: Bearer ") + kToken, url});
      int s = spawnWait({"/usr/bin/sha256sum", got});
      double secs2 = Seconds(std::chrono::steady_clock::now() - t0).count();
      if (c != 0 || s != 0) return 1;
      ref = std::min(ref, secs2);
      std::filesystem::remove(got);
    }
    std::printf("%5zu MiB %14.0f %14.0f %8.2f %16ld %16ld\n", mib, mb / ours, mb / ref, ref / ours,
                idle, peak);
    std::filesystem::remove(pkg);
  }
  std::printf("ratio = our throughput / (curl to file + sha256sum) throughput, best of %d\n",
              kRounds);
  panel->Stop();
  std::filesystem::remove_all(dir);
  return 0;
}

// The agent under a hostile panel: the real `zelk -headless` linked to the development panel
// in this process. For each case, its most threads while it ran, its peak resident memory
// (VmHWM) and, 12 s later (past the workers' idle time), its threads and VmRSS:
//   flood    40 000 "ls" requests with access off while the panel does not read
//   chunks N N concurrent 4 MiB "read_chunk" requests (100 and 300), the panel reading
//
//   build/bench/bench_flood [zelk binary]
#include <cstdio>
#include <thread>

#include "flood_support.h"
#include "link/request_handler.h"
#include "link/request_runner.h"
#include "test_files.h"

namespace {

using namespace std::chrono_literals;
using zelk::Json;
using zelk::testing::LinkedAgent;
using zelk::testing::procStatus;
using zelk::testing::Sampler;

void report(const char* name, LinkedAgent& a, long mostThreads, const char* extra) {
  const long peakKB = procStatus(a.pid()).hwmKB;
  std::this_thread::sleep_for(12s);
  const zelk::testing::ProcStatus settled = procStatus(a.pid());
  std::printf("%-10s threads most %5ld settled %4ld  peak %7.1f MB settled %7.1f MB  %s\n", name,
              mostThreads, settled.threads, peakKB / 1024.0, settled.rssKB / 1024.0, extra);
}

void floodCase(const std::string& program) {
  LinkedAgent a(false, program);
  if (!a.Linked()) return;
  Sampler s(a.pid());
  // Stalled once it has started as many threads as the agent's workers, or a program without
  // that bound has passed it.
  auto stalled = [&] { return s.Started() >= zelk::requestRunner::Workers(); };
  auto out = zelk::testing::flood(
      a, 40000, "ls", Json{{"path", "~"}, {"pad", std::string(2048, 'x')}}, stalled, 180s);
  char extra[128];
  std::snprintf(extra, sizeof extra, "sent %zu answered %zu busy %zu", out.sent, out.answered,
                out.errors[zelk::RequestHandler::busyText()]);
  report("flood", a, s.MostThreads(), extra);
}

void chunksCase(const std::string& program, int n) {
  LinkedAgent a(true, program);
  if (!a.Linked()) return;
  const std::string file = a.home() + "/big.bin";
  zelk::testing::spit(file, std::string(4 << 20, 'z'));
  Sampler s(a.pid());
  std::vector<int64_t> ids;
  for (int i = 0; i < n; i++) {
    auto id = a.panel().SendRequest(a.token(), "read_chunk",
                                    Json{{"path", file}, {"offset", 0}, {"size", 4 << 20}});
    if (id) ids.push_back(*id);
  }
  int ok = 0;
  for (int64_t id : ids) {
    auto r = a.panel().WaitReply(id, 300s);
    ok += r && (*r)["ok"] == true;
  }
  char name[32], extra[64];
  std::snprintf(name, sizeof name, "chunks %d", n);
  std::snprintf(extra, sizeof extra, "ok %d", ok);
  report(name, a, s.MostThreads(), extra);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : ZELK_BINARY;
  floodCase(program);
  chunksCase(program, 100);
  chunksCase(program, 300);
  return 0;
}

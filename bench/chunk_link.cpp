// Chunked download of a 64 MiB file over the whole link against readChunk called in process
// on the same file: what the link costs. A panel sends "read_chunk" requests of 4 MiB; the
// App in this process decodes them, reads, encodes and sends the replies over its WebSocket;
// the panel receives each reply whole and takes the file bytes out of it. Reported as MB/s
// of file bytes (bytes_per_second); the goal for the link with one piece in flight is 400 MB/s
// or more, and at most 1.6 times the time of the in-process reads.
//
// Two panels: the lean one of lean_panel.h, whose benchmark thread finds the "data" text in
// each reply without a general JSON parse, as a panel built for throughput would, which shows
// the agent's own cost; and the development panel, whose general JSON reader dominates.
//
//   build/bench/bench_chunk_link
#include <fcntl.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <random>

#include "app/app.h"
#include "base/base64.h"
#include "bench_ratio.h"
#include "chunk_file.h"
#include "devpanel.h"
#include "lean_panel.h"
#include "link_support.h"
#include "ops/chunks.h"
#include "platform/allocator.h"
#include "protocol/message.h"
#include "temp_home.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

using zelk::bench::dataBytes;
using zelk::bench::kChunk;
using zelk::bench::kFile;

std::string requestText(const std::string& path, int64_t id, int64_t offset) {
  return zelk::DumpJson(zelk::Json{{"t", "req"},
                                   {"id", id},
                                   {"op", "read_chunk"},
                                   {"args", {{"path", path}, {"offset", offset}, {"size", kChunk}}},
                                   {"who", "агент"}});
}

struct Rig {
  zelk::testing::TempHome home;
  std::string file;
  std::string content;
  zelk::bench::LeanPanel lean;
  std::unique_ptr<zelk::App> app;
  std::unique_ptr<zelk::testing::Running> run;

  Rig() {
    file = home.path() + "/big.bin";
    content = zelk::bench::writeRandomFile(file);
    app = zelk::testing::makeApp(lean.url(), zelk::testing::fastTimings(), true, "bench-token");
    run = std::make_unique<zelk::testing::Running>(*app);
    lean.ready();
  }
};

// Made on first use and ended before main returns, so its HOME (64 MiB of file) goes too.
std::unique_ptr<Rig> theRig;
Rig& rig() {
  if (!theRig) theRig = std::make_unique<Rig>();
  return *theRig;
}

void BM_LinkDownload(benchmark::State& state) {
  auto& r = rig();
  auto& ws = *r.lean.ws;
  const int window = static_cast<int>(state.range(0));
  int64_t id = 0;
  static bool checked = false;  // the first reply of the first run
  beast::flat_buffer buf;
  for (auto _ : state) {
    int64_t next = 0, got = 0;
    int pending = 0;
    while (pending < window && next < kFile) {
      ws.write(asio::buffer(requestText(r.file, ++id, next)));
      next += kChunk;
      pending++;
    }
    while (pending > 0) {
      std::string_view reply = r.lean.readReply(buf);
      pending--;
      std::string b64;
      int64_t n = dataBytes(reply, checked ? nullptr : &b64);
      if (n < 0) {
        state.SkipWithError("reply without data");
        return;
      }
      if (!checked) {
        // Once: the bytes are the file's own.
        auto bytes = zelk::Base64Decode(b64);
        if (!bytes || r.content.compare(0, bytes->size(), *bytes) != 0) {
          state.SkipWithError("wrong bytes");
          return;
        }
        checked = true;
      }
      got += n;
      if (next < kFile) {
        ws.write(asio::buffer(requestText(r.file, ++id, next)));
        next += kChunk;
        pending++;
      }
    }
    if (got != kFile) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * kFile);
}
BENCHMARK(BM_LinkDownload)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

void BM_DevpanelDownload(benchmark::State& state) {
  auto& r = rig();
  static std::unique_ptr<devpanel::Panel> panel;
  static std::unique_ptr<zelk::App> app;
  static std::unique_ptr<zelk::testing::Running> run;
  if (!panel) {
    panel = std::move(*devpanel::Panel::Start());
    panel->AddToken("dev-token");
    app = zelk::testing::makeApp(panel->Url(), zelk::testing::fastTimings(), true, "dev-token");
    run = std::make_unique<zelk::testing::Running>(*app);
    if (!panel->WaitHello("dev-token", 10s)) std::abort();
  }
  for (auto _ : state) {
    int64_t got = 0;
    for (int64_t off = 0; off < kFile; off += kChunk) {
      auto reply =
          panel->Request("dev-token", "read_chunk",
                         zelk::Json{{"path", r.file}, {"offset", off}, {"size", kChunk}}, 30s);
      if (!reply || !(*reply)["ok"].get<bool>()) {
        state.SkipWithError("read_chunk failed");
        return;
      }
      got += dataBytes(zelk::DumpJson(*reply));
    }
    if (got != kFile) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * kFile);
}
BENCHMARK(BM_DevpanelDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_InProcessReadChunk(benchmark::State& state) {
  zelk::bench::inProcessReads(state, rig().file);
}
BENCHMARK(BM_InProcessReadChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  zelk::tuneAllocator();  // as the program's entry does
  const std::string ref = "BM_InProcessReadChunk/min_time:2.000/real_time";
  const std::string one = "BM_LinkDownload/1/min_time:2.000/real_time";
  int rc = zelk::bench::RunWithGoals(argc, argv,
                                     {{one, ref, "", "<= 1.6"},
                                      {"BM_LinkDownload/4/min_time:2.000/real_time", ref, "", ""},
                                      {"BM_DevpanelDownload/iterations:2/real_time", ref, "", ""}},
                                     {{one, "bytes_per_second", 1e6, "MB/s", ">= 400"}});
  theRig.reset();
  return rc;
}

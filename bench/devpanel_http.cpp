// The development panel's HTTP side, the path of its console, of curl and of every MCP call:
// POST /dev/send of "info" to a linked App in this process, beside GET /dev/pcs, which asks
// no computer (goal: a call answered within 1 ms, the waiting request woken by its reply);
// and a 64 MiB download through /dev/send "read_chunk" calls of 4 MiB, as the console does,
// beside readChunk called in process on the same file (goal: 300 MB/s or more, at most 4
// times the in-process reads). One keep-alive connection, written and read with Beast.
//
//   build/bench/bench_devpanel_http
#include "net/beast_config.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <fstream>
#include <random>

#include "app/app.h"
#include "bench_ratio.h"
#include "chunk_file.h"
#include "devpanel.h"
#include "link_support.h"
#include "ops/chunks.h"
#include "platform/allocator.h"
#include "temp_home.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

using zelk::bench::dataBytes;
using zelk::bench::kChunk;
using zelk::bench::kFile;

struct Rig {
  zelk::testing::TempHome home;
  std::string file;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<zelk::App> app;
  std::unique_ptr<zelk::testing::Running> run;
  asio::io_context ioc;
  tcp::socket sock{ioc};
  beast::flat_buffer buf;

  Rig() {
    file = home.path() + "/big.bin";
    zelk::bench::writeRandomFile(file);
    panel = std::move(*devpanel::Panel::Start());
    panel->AddToken("bench-token");
    app = zelk::testing::makeApp(panel->Url(), zelk::testing::fastTimings(), true, "bench-token");
    run = std::make_unique<zelk::testing::Running>(*app);
    if (!panel->WaitHello("bench-token", 10s)) std::abort();
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), panel->Port()));
    sock.set_option(tcp::no_delay(true));
  }

  // One call on the kept connection; the answer's body, or "" when it failed. The body is
  // read straight into storage kept from call to call, as a browser's fetch does, so that
  // the client's own allocations are not what is measured.
  std::string_view call(http::verb method, const std::string& path, const std::string& body) {
    http::request<http::string_body> req(method, path, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(panel->Port()));
    req.set(http::field::authorization, "Bearer " + panel->OperatorToken());
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();
    boost::system::error_code ec;
    http::write(sock, req, ec);
    if (ec) return "";
    http::response_parser<http::empty_body> p;
    p.skip(true);  // the body is read below, not by the parser
    http::read_header(sock, buf, p, ec);
    if (ec || p.get().result_int() != 200 || !p.content_length()) return "";
    const size_t len = static_cast<size_t>(*p.content_length());
    if (answer.size() < len) answer.resize(len);
    const size_t have = std::min(len, buf.size());
    std::memcpy(answer.data(), buf.data().data(), have);
    buf.consume(have);
    asio::read(sock, asio::buffer(answer.data() + have, len - have), ec);
    if (ec) return "";
    return std::string_view(answer.data(), len);
  }
  std::vector<char> answer;
};

std::unique_ptr<Rig> theRig;
Rig& rig() {
  if (!theRig) theRig = std::make_unique<Rig>();
  return *theRig;
}

void perCall(benchmark::State& state) {
  state.counters["seconds_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DevPcs(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    if (r.call(http::verb::get, "/dev/pcs", "").empty()) state.SkipWithError("/dev/pcs failed");
  }
  perCall(state);
}
BENCHMARK(BM_DevPcs)->UseRealTime()->MinTime(1);

void BM_DevSendInfo(benchmark::State& state) {
  auto& r = rig();
  const std::string body = R"({"op":"info"})";
  for (auto _ : state) {
    if (r.call(http::verb::post, "/dev/send", body).empty()) state.SkipWithError("info failed");
  }
  perCall(state);
}
BENCHMARK(BM_DevSendInfo)->UseRealTime()->MinTime(1);

void BM_DevSendDownload(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    int64_t got = 0;
    for (int64_t off = 0; off < kFile; off += kChunk) {
      const std::string body = zelk::DumpJson(zelk::Json{
          {"op", "read_chunk"}, {"args", {{"path", r.file}, {"offset", off}, {"size", kChunk}}}});
      got += dataBytes(r.call(http::verb::post, "/dev/send", body));
    }
    if (got != kFile) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * kFile);
}
BENCHMARK(BM_DevSendDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_InProcessReadChunk(benchmark::State& state) {
  zelk::bench::inProcessReads(state, rig().file);
}
BENCHMARK(BM_InProcessReadChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  zelk::tuneAllocator();  // as the program's entry does
  const std::string pcs = "BM_DevPcs/min_time:1.000/real_time";
  const std::string info = "BM_DevSendInfo/min_time:1.000/real_time";
  const std::string down = "BM_DevSendDownload/min_time:2.000/real_time";
  const std::string ref = "BM_InProcessReadChunk/min_time:2.000/real_time";
  int rc = zelk::bench::RunWithGoals(argc, argv, {{info, pcs, "", ""}, {down, ref, "", "<= 4"}},
                                     {{info, "seconds_per_call", 1e-6, "us", "<= 1000"},
                                      {pcs, "seconds_per_call", 1e-6, "us", ""},
                                      {down, "bytes_per_second", 1e6, "MB/s", ">= 300"}});
  theRig.reset();
  return rc;
}

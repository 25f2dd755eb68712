// A panel that answers a pairing start with far too much: the peak resident memory (VmHWM)
// of this process while PostJson takes the answer from a server on 127.0.0.1 that streams
// it from a 64 KiB buffer, so what the peak gains is what the reading side kept. One answer
// per run, as the high-water mark only rises.
//
//   build/bench/bench_json_answer [MiB [chunked]]     (default: 256, with its length)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_ratio.h"
#include "big_answer.h"
#include "pair/post.h"

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const bool chunked = argc > 2 && std::string(argv[2]) == "chunked";
  zelk::testing::BigAnswer panel(mib << 20, chunked);
  if (panel.Url().empty()) {
    std::fprintf(stderr, "no socket to listen on\n");
    return 1;
  }
  auto t = zelk::NewTransport(false);
  const long before = zelk::bench::statusKB("VmHWM:");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = zelk::PostJson(*t, zelk::Context::Background(), panel.Url() + "/api/pcs/pair/start",
                          zelk::Json::object(), std::chrono::seconds(120));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long after = zelk::bench::statusKB("VmHWM:");
  std::printf("JSON ANSWER %llu MiB%s  VmHWM before %.1f MB  after %.1f MB  %.2f s  %s\n",
              static_cast<unsigned long long>(mib), chunked ? " chunked" : "", before / 1024.0,
              after / 1024.0, secs, r ? "read whole" : r.error().Text().c_str());
  return 0;
}

// ParseJson (the pass that checks depth, counts values and finds surrogates, then the library's
// parser) against the library's parser alone and against the library's parser with a depth
// callback, on the two shapes of a large panel message: one long base64 text (a 48 MiB chunk)
// and 16 MiB of small values.
#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "bench_ratio.h"

namespace {

// Filled once by makeMessages and only read afterwards, so building the texts stays outside the
// timed loops.
std::string chunk, values;

void makeMessages() {
  // Base64 turns 3 bytes into 4 characters: 36 MiB is a multiple of 3, so the text is exactly 48
  // MiB with no padding.
  std::string bytes(36u << 20, '\0');
  // The multiplication spreads the index over the higher bits and the shift picks 8 of them,
  // giving varied bytes that are the same on every run.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  chunk = R"({"t":"req","id":7,"op":"write_chunk","args":{"path":"~/a.bin","offset":0,"data":")" +
          zelk::Base64Encode(bytes) + R"("}})";
  values = R"({"t":"req","id":8,"op":"x","args":{"list":[)";
  // The size is tested before each append, so the text ends at or slightly past 16 MiB, by less
  // than one element.
  for (int i = 0; values.size() < (16u << 20); i++) {
    if (i) values += ',';
    // In the raw string the backslash stays in the JSON, so each element also makes the parser
    // handle an escaped quote.
    values += R"({"name":"файл )" + std::to_string(i) + R"(.txt","size":)" +
              std::to_string(i * 37) + R"(,"dir":false,"tags":[1,2,"a\"b"]})";
  }
  values += "]}}";
}

// `ours` takes precedence: `callback` matters only when it is false.
void run(benchmark::State& state, const std::string& text, bool ours, bool callback) {
  for (auto _ : state) {
    // Declared inside the loop, so freeing the parsed tree counts in the time of all three
    // variants.
    zelk::Json v;
    if (ours) {
      auto r = zelk::ParseJson(text);
      if (!r) state.SkipWithError("parse failed");
      v = std::move(*r);
    } else if (callback) {
      v = zelk::Json::parse(
          text,
          [](int depth, zelk::Json::parse_event_t, zelk::Json&) {
            // The false passed below turns off the parser's own exceptions, not this one, which
            // would leave the benchmark uncaught.
            if (depth > zelk::kMaxJsonDepth) throw std::runtime_error("deep");
            return true;
          },
          false);
    } else {
      // Without exceptions a syntax error yields a discarded value, which the check after the
      // branches reports.
      v = zelk::Json::parse(text, nullptr, false);
    }
    if (v.is_discarded()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

// The pass alone: text the library refuses at its first byte is still read to its end by it.
void passOnly(benchmark::State& state, const std::string& text) {
  // No JSON value starts with x, so the parser stops at once and builds no tree. The copy is made
  // before timing starts.
  const std::string bad = "x" + text;
  for (auto _ : state) {
    auto r = zelk::ParseJson(bad);
    // Here success is the error: a parsed text would mean the full parse was timed too.
    if (r) state.SkipWithError("parsed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * bad.size());
}

void BM_OursChunk48MiB(benchmark::State& s) { run(s, chunk, true, false); }
void BM_LibraryChunk48MiB(benchmark::State& s) { run(s, chunk, false, false); }
void BM_CallbackChunk48MiB(benchmark::State& s) { run(s, chunk, false, true); }
void BM_OursValues16MiB(benchmark::State& s) { run(s, values, true, false); }
void BM_LibraryValues16MiB(benchmark::State& s) { run(s, values, false, false); }
void BM_CallbackValues16MiB(benchmark::State& s) { run(s, values, false, true); }
void BM_PassChunk48MiB(benchmark::State& s) { passOnly(s, chunk); }
void BM_PassValues16MiB(benchmark::State& s) { passOnly(s, values); }
// Setting MinTime, Iterations or UseRealTime would add a suffix to the reported name, and the
// pairs in main would then silently print no ratio.
BENCHMARK(BM_PassChunk48MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassValues16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursChunk48MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryChunk48MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackChunk48MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursValues16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryValues16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackValues16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the run, or the benchmarks would parse empty texts.
  makeMessages();
  return zelk::bench::RunWithRatios(argc, argv,
                                    {{"BM_PassChunk48MiB", "BM_LibraryChunk48MiB"},
                                     {"BM_PassValues16MiB", "BM_LibraryValues16MiB"},
                                     {"BM_OursChunk48MiB", "BM_LibraryChunk48MiB"},
                                     {"BM_CallbackChunk48MiB", "BM_LibraryChunk48MiB"},
                                     {"BM_OursValues16MiB", "BM_LibraryValues16MiB"},
                                     {"BM_CallbackValues16MiB", "BM_LibraryValues16MiB"}});
}

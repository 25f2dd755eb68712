// "read" of a 10 MiB UTF-8 file, the most one "read" gives (reading and encoding detection),
// against `cat` of the same file to /dev/null.
#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "bench_ratio.h"
#include "ops/readwrite.h"
#include "protocol/vocabulary.h"

namespace {

std::string dir, file;

void makeFile() {
  char tmpl[] = "/tmp/zelk-bench-read-XXXXXX";
  dir = mkdtemp(tmpl);
  file = dir + "/text.txt";
  std::string text;
  const std::string line = "Строка текста на русском и English words, числа 1234567890.\n";
  const size_t size = static_cast<size_t>(zelk::kReadCeiling);
  while (text.size() < size) text += line;
  // The loop overshoots the size, so the text is cut to exactly kReadCeiling bytes. The cut counts
  // bytes, not characters: at 10 MiB it falls 85 bytes into the 87-byte line, just after the last
  // digit, so no two-byte Cyrillic letter is split.
  text.resize(size);
  std::ofstream(file, std::ios::binary) << text;
}

void BM_OursRead10MiB(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zelk::read(file, zelk::kReadCeiling);
    // A failed read, or one that took the text for another encoding, must not pass for a timing.
    if (!r || (*r)["encoding"] != "utf-8") state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * zelk::kReadCeiling);
}
BENCHMARK(BM_OursRead10MiB)->Unit(benchmark::kMillisecond);

void BM_CatToDevNull(benchmark::State& state) {
  for (auto _ : state) zelk::bench::SpawnWait({"/bin/cat", file}, true);
  state.SetBytesProcessed(state.iterations() * zelk::kReadCeiling);
}
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Both benchmarks use the path set here, so this comes before they run.
  makeFile();
  int rc = zelk::bench::RunWithRatios(argc, argv, {{"BM_OursRead10MiB", "BM_CatToDevNull"}});
  std::filesystem::remove_all(dir);
  return rc;
}

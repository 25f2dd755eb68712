// "ls" of a 2500-item folder (listing, sorting, the cap at kListCap entries and the JSON
// reply) against GNU `ls -l` of the same folder, spawned with its output to /dev/null.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "bench_ratio.h"
#include "ops/files.h"

namespace {

std::string dir;

void makeFolder() {
  char tmpl[] = "/tmp/zelk-bench-ls-XXXXXX";
  dir = mkdtemp(tmpl);
  for (int i = 0; i < 2500; i++) {
    std::string name = (i % 3 ? "File_" : "file_") + std::to_string(i * 7919 % 2500) + ".txt";
    if (i % 10 == 0) {
      mkdir((dir + "/Dir" + std::to_string(i)).c_str(), 0755);
    } else {
      std::ofstream(dir + "/" + name) << "x";
    }
  }
}

void BM_OursLs(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zelk::ls(dir);
    std::string text = zelk::DumpJson(*r);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_OursLs)->Unit(benchmark::kMillisecond);

void BM_GnuLsL(benchmark::State& state) {
  for (auto _ : state) zelk::bench::SpawnWait({"/bin/ls", "-l", dir}, true);
}
BENCHMARK(BM_GnuLsL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  makeFolder();
  int rc = zelk::bench::RunWithRatios(argc, argv, {{"BM_OursLs", "BM_GnuLsL"}});
  std::filesystem::remove_all(dir);
  return rc;
}

// What the download benchmarks share: a 64 MiB file of random bytes fetched in 4 MiB pieces,
// the file bytes a read_chunk reply carries, and the reference they are measured against,
// readChunk called in process on the same file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "ops/chunks.h"

namespace zelk::bench {

constexpr int64_t kFile = 64ll << 20;
constexpr int64_t kChunk = 4ll << 20;

// Writes kFile random bytes (the same every run) to `path` and returns them.
inline std::string writeRandomFile(const std::string& path) {
  std::string content(kFile, '\0');
  std::mt19937_64 rnd(42);
  for (size_t i = 0; i + 8 <= content.size(); i += 8) {
    uint64_t v = rnd();
    std::memcpy(&content[i], &v, 8);
  }
  std::ofstream(path, std::ios::binary).write(content.data(), content.size());
  return content;
}

// The file bytes a reply carries, from the length of its base64 "data" text (-1 without
// one); the text itself into `b64` when asked.
inline int64_t dataBytes(std::string_view reply, std::string* b64 = nullptr) {
  static const std::string_view key = "\"data\":\"";
  size_t at = reply.find(key);
  if (at == std::string_view::npos) return -1;
  at += key.size();
  size_t end = reply.find('"', at);
  if (end == std::string_view::npos) return -1;
  std::string_view d = reply.substr(at, end - at);
  if (b64) *b64 = std::string(d);
  int64_t pad = d.ends_with("==") ? 2 : d.ends_with("=") ? 1 : 0;
  return static_cast<int64_t>(d.size() / 4 * 3) - pad;
}

// The reference: the whole file read with readChunk in this process, piece after piece.
inline void inProcessReads(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    int64_t got = 0;
    for (int64_t off = 0; off < kFile; off += kChunk) {
      auto res = readChunk(file, off, kChunk);
      if (!res) {
        state.SkipWithError("readChunk failed");
        return;
      }
      const std::string& d = (*res)["data"].get_ref<const std::string&>();
      got += static_cast<int64_t>(d.size() / 4 * 3) - (d.ends_with("==")  ? 2
                                                       : d.ends_with("=") ? 1
                                                                          : 0);
    }
    if (got != kFile) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFile);
}

}  // namespace zelk::bench

// Small helpers shared by the fuzz targets: the input as text, and the input cut into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `sep`; an input without one is a single part.
inline std::vector<std::string> parts(std::string_view in, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t end = in.find(sep, at);
    out.emplace_back(
        in.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

// A broken promise of the code under test: libFuzzer keeps the input that led here.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace fuzz

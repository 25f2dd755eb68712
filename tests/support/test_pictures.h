// Pictures for the tests of the codec, the resampler and the screenshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "image/picture.h"

namespace zelk::testing {

// A w×h picture with noise, hard edges and a ramp in its three channels, opaque; the same
// for the same seed.
inline Image testPicture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t* p = &img.px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(rng());                          // noise
      p[1] = uint8_t((x / 7 + y / 5) % 2 ? 250 : 5);  // hard edges
      p[2] = uint8_t(x * 255 / w);                    // ramp
      p[3] = 255;
    }
  }
  return img;
}

}  // namespace zelk::testing

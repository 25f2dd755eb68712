// Pictures as the screenshot pipeline holds them: RGBA pixels, or the planes of a YCbCr JPEG.
// Plain values.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk {

// An RGBA picture, 4 bytes per pixel, rows top to bottom without padding.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

// A picture as the JPEG codec holds it: the Y plane and, unless grey, the Cb and Cr planes,
// each of its own size (`subsamp` is the codec's subsampling kind).
struct Planes {
  int w = 0, h = 0;
  int subsamp = 0;
  int count = 0;  // 1 for grey, else 3
  int pw[3] = {}, ph[3] = {};
  std::vector<uint8_t> p[3];
};

}  // namespace zelk

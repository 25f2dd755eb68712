// Pictures for the screenshot: JPEG decoding and encoding (libjpeg-turbo) and Catmull-Rom
// resampling. Pure functions on values; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zelk {

// An RGBA picture, 4 bytes per pixel, rows top to bottom without padding.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

// The picture in `data`. Fails with the decoder's message (for example for an empty or
// truncated file).
Result<Image> DecodeJpeg(std::string_view data);

// Baseline JPEG of `img` at `quality` (1..100, standard tables), 4:2:0. Fails with the
// encoder's message.
Result<std::string> EncodeJpeg(const Image& img, int quality);

// A new w×h picture sampled from `src` with the Catmull-Rom cubic (a = -0.5), separable,
// support 2 widened by the reduction factor when shrinking; edge taps are clipped and the
// weights renormalised. `w` and `h` must be positive.
Image ResizeCatmullRom(const Image& src, int w, int h);

// A picture as the JPEG codec holds it: the Y plane and, unless grey, the Cb and Cr planes,
// each of its own size (`subsamp` is the codec's subsampling kind).
struct Planes {
  int w = 0, h = 0;
  int subsamp = 0;
  int count = 0;  // 1 for grey, else 3
  int pw[3] = {}, ph[3] = {};
  std::vector<uint8_t> p[3];
};

// The planes of a YCbCr or grey JPEG, without colour conversion. Fails with the decoder's
// message, or when the JPEG is in another colour space (CMYK, say).
Result<Planes> DecodeJpegPlanes(std::string_view data);

// A new w×h picture resampled plane by plane with the same kernel as ResizeCatmullRom, into
// 4:2:0 (grey stays grey). Resampling is linear, so this equals resampling the RGB picture
// up to rounding, at a fraction of the work.
Planes ResizePlanes(const Planes& src, int w, int h);

// Baseline JPEG of the planes at `quality`, with their subsampling.
Result<std::string> EncodeJpegPlanes(const Planes& pl, int quality);

}  // namespace zelk

// Catmull-Rom resampling of pictures: our own separable resampler, vectorised. Pure functions
// on values; safe on any thread.
#pragma once

#include "image/picture.h"

namespace zelk {

// A new w×h picture sampled from `src` with the Catmull-Rom cubic (a = -0.5), separable,
// support 2 widened by the reduction factor when shrinking; edge taps are clipped and the
// weights renormalised. `w` and `h` must be positive.
Image ResizeCatmullRom(const Image& src, int w, int h);

// A new w×h picture resampled plane by plane with the same kernel as ResizeCatmullRom, into
// 4:2:0 (grey stays grey). Resampling is linear, so this equals resampling the RGB picture
// up to rounding, at a fraction of the work.
Planes ResizePlanes(const Planes& src, int w, int h);

}  // namespace zelk

// Catmull-Rom resampling of pictures: our own separable resampler, vectorised, with large
// pictures spread over a few threads in bands of rows. Pure functions on values; safe on any
// thread.
#pragma once

#include "image/picture.h"

namespace zelk {

// A new w×h picture sampled from `src` with the Catmull-Rom cubic (a = -0.5), separable,
// support 2 widened by the reduction factor when shrinking; edge taps are clipped and the
// weights renormalised. `w` and `h` must be positive.
//
// `threads` is how many bands of rows the work is cut into, shared by threads of the call's
// own (never more than the cores) that end with it; 0 chooses by the amount of work: one band
// for small pictures, at most half the cores for large ones. The result is the same, byte
// for byte, whatever the count.
Image ResizeCatmullRom(const Image& src, int w, int h, int threads = 0);

// A new w×h picture resampled plane by plane with the same kernel as ResizeCatmullRom, into
// 4:2:0 (grey stays grey). Resampling is linear, so this equals resampling the RGB picture
// up to rounding, at a fraction of the work. `threads` as for ResizeCatmullRom, in bands of
// every plane.
Planes ResizePlanes(const Planes& src, int w, int h, int threads = 0);

}  // namespace zelk

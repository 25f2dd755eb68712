// Catmull-Rom resampling of pictures: our own separable resampler, vectorised, with large
// pictures spread over a few threads in bands of rows. Pure functions on values; safe on any
// thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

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

// ResizePlanes in its bands of rows, for a source whose rows are still arriving: each band
// reads the rows [0, sourceRows(band)) of one plane of the source, and may run as soon as
// they are there. The result is ResizePlanes' whatever the bands and their order.
class PlanesResampler {
 public:
  // `src`'s sizes and buffers are taken now, its samples read only by run(); it must
  // outlive the resampler. `threads` as for ResizePlanes, each plane cut into
  // `bandsPerThread` bands a thread.
  PlanesResampler(const Planes& src, int w, int h, int threads = 0, int bandsPerThread = 1);
  ~PlanesResampler();
  PlanesResampler(const PlanesResampler&) = delete;
  PlanesResampler& operator=(const PlanesResampler&) = delete;

  int bands() const;    // each plane's in turn, top to bottom
  int threads() const;  // how many the work is worth, never more than the cores
  int plane(int band) const;
  std::pair<int, int> rows(int band) const;  // the rows [first, end) of the result it makes
  int sourceRows(int band) const;
  int sourceHeight(int plane) const;  // the source's rows that show the picture
  int shownRows(int plane) const;     // the result's rows that show the picture, padding aside

  // Resamples one band, its rows' padding included; calls `ready(rows)` before it reads the
  // source rows below `rows` of its plane, to return once they are there. Different bands
  // may run at once.
  void run(int band, const std::function<void(int rows)>& ready);

  // Fills the padding rows of `plane`, once all its bands have run.
  void padBottom(int plane);

  // The result as it is being made: its rows are final once their bands have run (and
  // padBottom for the padding rows).
  const Planes& result() const;

  // The result, once every band has run.
  Planes finish();

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

}  // namespace zelk

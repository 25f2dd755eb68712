// Planes filled, resampled and encoded as JPEG with the three steps overlapped: the
// screenshot's road from a capture (a JPEG to decode, or pixels arriving from a display) to
// the picture sent. Pure functions on values; safe on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "image/picture.h"

namespace zelk {

// Called with how many rows of each plane are final, from the top.
using RowsDone = std::function<void(const int rows[3])>;

// Fills the samples of `pl` (its sizes and buffers made) top to bottom, calling
// `rowsDone(rows)` after each group of rows; its error ends the work.
using PlanesFill = std::function<Result<void>(Planes& pl, const RowsDone& rowsDone)>;

// `fill` run on `src`, then ResizePlanes to w×h unless that is its own size, then
// EncodeJpegPlanes at `quality`: the same bytes as the three in turn, but each band of the
// result is resampled as soon as the rows it reads are filled, and each group of rows
// encoded as soon as it is resampled (without resampling: as soon as it is filled), on
// `threads` threads of the call's own at most (0: three; never more than the cores).
// Fails with fill's error, else with the encoder's message.
Result<std::string> ResizeWhileFilled(Planes& src, int w, int h, int quality,
                                      const PlanesFill& fill, int threads = 0);

// The size a w×h picture is to be resampled to.
using SizeRule = std::function<std::pair<int, int>(int w, int h)>;

struct ResizedJpeg {
  std::string jpeg;
  int w = 0, h = 0;
};

// ResizeWhileFilled with the planes DecodeJpegPlanes makes of `data`, to size(w, h), each
// band following the decoder. Fails as DecodeJpegPlanes does, or with the encoder's message.
Result<ResizedJpeg> ResizeJpeg(std::string_view data, const SizeRule& size, int quality,
                               int threads = 0);

}  // namespace zelk

// A JPEG decoded, resampled and encoded again with the three steps overlapped: the
// screenshot's road from a capture to the picture sent. A pure function on values; safe on
// any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zelk {

// The size a w×h picture is to be resampled to.
using SizeRule = std::function<std::pair<int, int>(int w, int h)>;

struct ResizedJpeg {
  std::string jpeg;
  int w = 0, h = 0;
};

// DecodeJpegPlanes, ResizePlanes to size(w, h) unless that is the picture's own size, then
// EncodeJpegPlanes at `quality`: the same bytes as the three in turn, but each band of the
// result is resampled as soon as the rows it reads are decoded, and each group of rows
// encoded as soon as it is resampled, on `threads` threads of the call's own at most (0:
// three; never more than the cores). Fails as DecodeJpegPlanes does, or with the encoder's
// message.
Result<ResizedJpeg> ResizeJpeg(std::string_view data, const SizeRule& size, int quality,
                               int threads = 0);

}  // namespace zelk

// Decoding a JPEG and resampling its planes side by side: the screenshot's two longest steps
// overlapped. A pure function on values; safe on any thread.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "image/picture.h"

namespace zelk {

// The size a w×h picture is to be resampled to.
using SizeRule = std::function<std::pair<int, int>(int w, int h)>;

// DecodeJpegPlanes, then ResizePlanes to size(w, h) unless that is the picture's own size:
// the same planes byte for byte, but each band of the result is resampled, on threads of the
// call's own (never more than the cores), as soon as the rows it reads are decoded. Fails as
// DecodeJpegPlanes does.
Result<Planes> DecodeJpegPlanesResized(std::string_view data, const SizeRule& size);

}  // namespace zelk

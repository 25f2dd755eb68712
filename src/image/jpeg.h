// JPEG decoding and encoding (libjpeg-turbo), as RGBA pictures or as planes without colour
// conversion. Pure functions on values; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "image/picture.h"

namespace zelk {

// The most pixels a decoded picture may have: 8192 by 8192, four times an 8K display. The
// header alone names the size, so a few bytes could otherwise ask for gigabytes.
inline constexpr int64_t kMaxJpegPixels = int64_t{1} << 26;

// The picture in `data`. Fails with the decoder's message for an empty, truncated or
// corrupt stream: a decoder warning is a failure too, never a partly grey picture. A
// header naming more than kMaxJpegPixels fails with "JPEG too large: <w>x<h> pixels"
// before any pixel buffer is made.
Result<Image> DecodeJpeg(std::string_view data);

// Baseline JPEG of `img` at `quality` (1..100, standard tables), 4:2:0. Fails with the
// encoder's message.
Result<std::string> EncodeJpeg(const Image& img, int quality);

// The planes of a YCbCr or grey JPEG, without colour conversion. Fails as DecodeJpeg does, or
// when the JPEG is in another colour space (CMYK, say).
Result<Planes> DecodeJpegPlanes(std::string_view data);

// DecodeJpegPlanes in two steps, for work that follows the decoding row by row: the planes
// the header names, their buffers made (zeros), failing as DecodeJpegPlanes does before any
// pixel is decoded...
Result<Planes> JpegPlanesFor(std::string_view data);

// ...then the samples of `pl` (made by JpegPlanesFor from the same `data`), decoded top to
// bottom in groups of rows: after each, `rowsDone(rows)` with how many rows of each plane
// are final. The same samples as DecodeJpegPlanes; fails on a damaged stream, a warning
// included, with the decoder's message (the rows done so far stay).
Result<void> DecodeJpegPlanesInto(std::string_view data, Planes& pl,
                                  const std::function<void(const int rows[3])>& rowsDone);

// The byte order of a 4-byte pixel, the fourth byte unused (X).
enum class PixelOrder { kRGBX, kBGRX, kXRGB, kXBGR };

// The 4:2:0 planes of a w×h picture of 4-byte pixels, rows `stride` bytes apart: the codec's
// colour conversion and chroma subsampling, ready for ResizePlanes or EncodeJpegPlanes.
// `threads` bands of rows convert side by side (0: by the size, as ResizePlanes chooses),
// to the same bytes whatever the count. Fails with the codec's message.
Result<Planes> PlanesFromPixels(const uint8_t* px, int w, int h, int stride, PixelOrder order,
                                int threads = 0);

// PlanesFromPixels a band at a time, for pixels that arrive in bands: the 4:2:0 planes of a
// w×h picture, their buffers made (zeros); fails with "picture without pixels" when w or h
// is not positive...
Result<Planes> EmptyPlanes420(int w, int h);

// ...then the pixel rows [y0, y0 + rows) of the picture (`px` its row y0) converted into
// their rows of `pl`: y0 even, `rows` even unless they end the picture (that band also pads
// the planes). Bands in any order and of any heights give the bytes of PlanesFromPixels.
// Fails with the codec's message.
Result<void> PixelRowsToPlanes(const uint8_t* px, int stride, PixelOrder order, int y0, int rows,
                               Planes& pl);

// Baseline JPEG of the planes at `quality`, with their subsampling.
Result<std::string> EncodeJpegPlanes(const Planes& pl, int quality);

// EncodeJpegPlanes group of rows by group, for planes still being made: before it reads
// each, `ready(rows)` returns once the rows [0, rows[c]) of each plane are final. The same
// bytes as EncodeJpegPlanes (TurboJPEG's environment switches aside).
Result<std::string> EncodeJpegPlanesFrom(const Planes& pl, int quality,
                                         const std::function<void(const int rows[3])>& ready);

}  // namespace zelk

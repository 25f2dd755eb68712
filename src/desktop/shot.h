// The screenshot's contract, shared by the backends: the size rule, the quality, the picture
// and the rectangle of the shared plane it covers, and the road from a capture arriving in
// planes to the base64 JPEG. Pure functions on values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "image/jpeg_resize.h"
#include "image/picture.h"

namespace zelk {

constexpr int kShotQuality = 80;  // JPEG quality of the returned picture
constexpr std::string_view kNoScreens = "экраны не найдены";

// The larger of two integers.
int maxInt(int a, int b);

// The size a w×h picture is sent at under the limit `max` (0 or below: the default). Whole-
// number arithmetic, truncating; never below 1 pixel on either side.
std::pair<int, int> shotSize(int w, int h, int max);

struct ShotPicture {
  std::string base64;  // the JPEG, standard base64
  int w = 0, h = 0;
};

// One screenshot: the picture covers exactly the rectangle sx, sy, sw, sh of the shared
// plane, so its pixel (px, py) shows the point (sx + px·sw/w, sy + py·sh/h).
struct Shot {
  ShotPicture picture;
  int64_t sx = 0, sy = 0, sw = 0, sh = 0;  // the display's rectangle, truncated to points
  int screen = 0;                          // the display captured
};

// The picture `fill` makes in `src` (its sizes and buffers made, the samples to come),
// shrunk to the limit `max` (Catmull-Rom, only when larger) and encoded at kShotQuality while
// its rows arrive, and base64; on `threads` threads as ResizeWhileFilled. Fails with fill's
// error, else the encoder's.
Result<ShotPicture> shotWhileFilled(Planes& src, int max, const PlanesFill& fill, int threads);

}  // namespace zelk

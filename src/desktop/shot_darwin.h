// The screenshot: one display captured with /usr/sbin/screencapture at its pixel density,
// shrunk to a size limit and returned as base64 JPEG with the rectangle of the shared plane
// it covers. Runs under the dispatcher's input lock; keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace zelk {

constexpr int kShotMax = 1568;    // default limit of the longer side, in pixels
constexpr int kShotQuality = 80;  // JPEG quality of the returned picture

// The larger of two integers.
int maxInt(int a, int b);

// The size a w×h picture is sent at under the limit `max` (0 or below: the default). Whole-
// number arithmetic, truncating; never below 1 pixel on either side.
std::pair<int, int> shotSize(int w, int h, int max);

struct ShotPicture {
  std::string base64;  // the JPEG, standard base64
  int w = 0, h = 0;
};

// What happens to a capture after the tool: decode, shrink to the limit, encode at quality
// 80, base64. Fails with "снимок не читается: <decoder's message>", or the encoder's error.
Result<ShotPicture> shrinkCapture(std::string_view jpeg, int max);

// One screenshot: the picture covers exactly the rectangle sx, sy, sw, sh of the shared
// plane, so its pixel (px, py) shows the point (sx + px·sw/w, sy + py·sh/h).
struct Shot {
  ShotPicture picture;
  int64_t sx = 0, sy = 0, sw = 0, sh = 0;  // the display's rectangle, truncated to points
  int screen = 0;                          // the display captured
};

// Captures display `screen` (an index out of range means display 0) under the limit `max`
// (0 or below: the default). Fails with "экраны не найдены",
// the screen-recording permission text, "снимок не сделан: <tool output>", the decoding
// text, or the system's error for the temporary file. The temporary file never outlives the
// call.
Result<Shot> screenshot(const ContextPtr& ctx, int screen, int max);

}  // namespace zelk

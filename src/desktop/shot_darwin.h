// The screenshot: one display captured with /usr/sbin/screencapture at its pixel density,
// shrunk to a size limit and returned as base64 JPEG with the rectangle of the shared plane
// it covers. Runs under the dispatcher's input lock; keeps no state.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/shot.h"

namespace zelk::mac {

// What happens to a capture after the tool: decode, shrink to the limit, encode at quality
// 80, base64. Fails with "снимок не читается: <decoder's message>", or the encoder's error.
Result<ShotPicture> shrinkCapture(std::string_view jpeg, int max);

// Captures display `screen` (an index out of range means display 0) under the limit `max`
// (0 or below: the default). Fails with "экраны не найдены",
// the screen-recording permission text, "снимок не сделан: <tool output>", the decoding
// text, or the system's error for the temporary file. The temporary file never outlives the
// call.
Result<Shot> screenshot(const ContextPtr& ctx, int screen, int max);

}  // namespace zelk::mac

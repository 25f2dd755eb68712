// The desktop operations of the agents: their arguments read into the desktop layer's typed
// calls (desktop/), its answers made JSON. Each handler is one row of the operation table
// (ops/table.h) and runs under the operations' input lock, after the screen-lock test where
// the vocabulary asks for it. Numbers are read with numberArg, so missing or wrongly typed values
// take the defaults given here.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zelk {

// "screenshot": "screen" (-1, meaning display 0), "max" (kShotMax), truncated to integers.
// {"jpeg", "w", "h", "sx", "sy", "sw", "sh", "screen"}.
Result<Json> screenshotOp(const ContextPtr& ctx, const Json& args);

// The pointer, all numbers 0 by default; each gives null. "move": "x", "y". "click": "x",
// "y", "button" ("right", "middle" in any case, else left), "double". "drag": "x1", "y1",
// "x2", "y2". "scroll": "x", "y", "dx", "dy" in steps.
Result<Json> moveOp(const ContextPtr& ctx, const Json& args);
Result<Json> clickOp(const ContextPtr& ctx, const Json& args);
Result<Json> dragOp(const ContextPtr& ctx, const Json& args);
Result<Json> scrollOp(const ContextPtr& ctx, const Json& args);

// The keyboard; each gives null. "key": "keys" such as "cmd+shift+t". "type": "text".
Result<Json> keyOp(const ContextPtr& ctx, const Json& args);
Result<Json> typeOp(const ContextPtr& ctx, const Json& args);

// "windows": {"windows": [{"hwnd", "title", "process", "x", "y", "w", "h"}, with "focused"
// and "minimized" only when true]}.
Result<Json> windowsOp(const ContextPtr& ctx, const Json& args);
// "focus": "hwnd" (0; truncated to an unsigned integer), "title". {"focused": name}.
Result<Json> focusOp(const ContextPtr& ctx, const Json& args);

// "clipboard": a string "text" sets the clipboard ({"set": true}); without one (absent, or
// not a string) reads it ({"text": content}).
Result<Json> clipboardOp(const ContextPtr& ctx, const Json& args);

// "open": "target", "args". Null.
Result<Json> openOp(const ContextPtr& ctx, const Json& args);

// The display list for the computer's description: {"index", "x", "y", "w", "h" (points,
// truncated), "primary", "scale"} per display; null (not an empty list) when none can be read.
Json screens();

}  // namespace zelk

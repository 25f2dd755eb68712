// Pointer and keyboard input: one constant JXA script posts every synthetic event sequence,
// given one request as JSON text. Key names are turned into key codes and modifier flags
// here, and the whole text is validated before anything is posted. Called under the
// dispatcher's input lock; the tables are built once and never change.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zelk {

// Modifier name → (key code, flag); names lower-case.
const std::map<std::string, std::pair<int, int>>& modifierTable();
// Key name → virtual key code of the ANSI layout (89 names); names lower-case.
const std::map<std::string, int>& keyTable();

// Runs the input script with `request` ({"op": "move" | "click" | "drag" | "scroll" |
// "keys", ...}). Fails with the accessibility text when the program is not trusted (the
// system prompt is shown at the same time), or with the script runner's error.
Result<void> input(const ContextPtr& ctx, const Json& request);

// Presses a combination such as "cmd+shift+t". Fails with "неизвестная клавиша %q (...)"
// naming the first unknown name as written, or "нет клавиш"; then nothing is posted.
Result<void> pressKeys(const ContextPtr& ctx, const std::string& keys);

// Types `text` by pasting it: saves the clipboard's text, sets it, presses cmd+v, waits
// 400 ms, restores it. Empty text does nothing. Fails with the clipboard's error (then
// nothing is typed) or pressKeys' error.
Result<void> typeText(const ContextPtr& ctx, const std::string& text);

}  // namespace zelk

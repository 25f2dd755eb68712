// Pointer and keyboard input: one constant JXA script posts every synthetic event sequence.
// Key names are turned into key codes and modifier flags (desktop/keys.h), and the whole text
// is validated before anything is posted. Points are in the shared plane of the displays
// (desktop/desktop.h). Called under the dispatcher's input lock.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "desktop/desktop.h"
#include "desktop/keys.h"

namespace zelk::mac {

// The event sequences. Each fails with the accessibility text when the program is not
// trusted (the system prompt is shown to the person at the same time), or with the script
// runner's error.
//
// Moves the pointer to `to`.
Result<void> movePointer(const ContextPtr& ctx, Point to);
// Clicks `button` at `at`; with `twice` a second click follows 0.06 s later (click state 2).
Result<void> click(const ContextPtr& ctx, Point at, MouseButton button, bool twice);
// Drags with the left button from `from` to `to` in 12 steps (about 0.26 s).
Result<void> drag(const ContextPtr& ctx, Point from, Point to);
// Scrolls at `at` by `dx`, `dy` steps of three lines; positive dy scrolls toward later
// content (down), positive dx toward the right.
Result<void> scroll(const ContextPtr& ctx, Point at, double dx, double dy);

// Presses a combination such as "cmd+shift+t". Fails with parseKeys' error; then nothing is
// posted.
Result<void> pressKeys(const ContextPtr& ctx, const std::string& keys);

// Types `text` by pasting it: saves the clipboard's text, sets it, presses cmd+v, waits
// 400 ms, restores it. Empty text does nothing. Fails with the clipboard's error (then
// nothing is typed) or pressKeys' error.
Result<void> typeText(const ContextPtr& ctx, const std::string& text);

}  // namespace zelk::mac

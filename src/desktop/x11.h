// The X11 backend (desktop/desktop.h): the desktop operations on the display
// platform().xDisplay names. Displays come from RandR's monitors, the screenshot from MIT-SHM
// (XGetImage where shared memory is not to be had) strip by strip into the resampler and the
// JPEG encoder, pointer and keys from XTest, windows from EWMH when a window manager provides it
// (else the root's mapped top-level windows), the clipboard is the CLIPBOARD selection, the
// lock the screen saver's state, and "open" is xdg-open. Each call opens a connection of its
// own; a clipboard we own is served on a thread with its own connection until another client
// takes it. An X error or a lost server never ends the process: it fails the call.
//
// Xlib's headers stay inside the *_x11.cpp files (their macros clash with ours); this header
// and desktop/desktop.h are all the rest of the program sees.
#pragma once

#include <string>

#include "base/error.h"
#include "desktop/desktop.h"

namespace zelk {

// The X11 backend, made at its first use.
Desktop& x11Desktop();

// Opens a connection to `display` and closes it again (the X libraries are loaded at the
// first). Fails with "экран X «<display>» не открывается", or with
// "библиотеки X11 не загружаются: <why>" where they are missing.
Result<void> probeX11(const std::string& display);

}  // namespace zelk

// The wlroots backend (desktop/desktop.h): the desktop operations on a Wayland compositor
// built on wlroots (sway, Hyprland, river, labwc, Wayfire), at platform().waylandDisplay,
// over the protocols those share. Displays are the outputs laid out as xdg-output gives them
// (logical units are points), the screenshot is wlr-screencopy into shared memory and
// straight into the resampler and the JPEG encoder, pointer and keys go through a virtual
// pointer and a virtual keyboard with a keymap of our own (any character types), windows
// come from wlr-foreign-toplevel-management, which gives no geometry and names no window
// across connections: under sway its IPC (platform().swaySock) gives each window its
// container's id as the handle and its rectangle; elsewhere the handle is the window's place
// in the compositor's order (from 1) and the rectangle is 0. The process is the application
// id. The clipboard is wlr-data-control's selection. The screen lock is not readable over these
// protocols: locked() answers false. Each call opens a connection of its own, but for the
// virtual pointer and keyboard, which live on one connection for the process's life (made
// again when the compositor went away; the pointer and key operations serialise on it); a
// clipboard we own is served on a thread with its own connection until another client takes
// it. A lost compositor never ends the process: it fails the call.
#pragma once

#include <string>

#include "base/error.h"
#include "desktop/desktop.h"

namespace zelk {

// The wlroots backend, made at its first use.
Desktop& wlrootsDesktop();

// Connects to `display` (as WAYLAND_DISPLAY names it; a path or a name in XDG_RUNTIME_DIR),
// reads the compositor's globals and disconnects (libwayland-client is loaded at the first).
// Succeeds when it offers wlr-screencopy, wlr-virtual-pointer and virtual-keyboard; fails
// with "сеанс Wayland «<display>» не открывается", with "композитор Wayland «<display>» не
// поддерживает протоколы wlroots (<the missing ones>)", or as the library's loading.
Result<void> probeWlroots(const std::string& display);

}  // namespace zelk

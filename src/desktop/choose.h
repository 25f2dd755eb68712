// The choice of the desktop backend, made once at start: the Mac's tools on macOS; on Linux the
// wlroots backend in a Wayland session whose compositor offers the wlroots protocols, else the
// GNOME backend when the session bus has mutter's remote desktop (desktop/gnome.h), else the
// X11 backend when DISPLAY names a display that accepts a connection (XWayland too); otherwise
// none, with the reason the desktop operations then give. Call before any task starts.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace zelk {

struct DesktopChoice {
  DesktopKind kind = DesktopKind::kNone;
  std::string xDisplay;                  // with kX11
  std::string waylandDisplay, swaySock;  // with kWlroots
  std::string why;  // with kNone: "нет графического сеанса ...", a Wayland session
                    // without X, or a display that does not open
};

// Chooses from the values of DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE (none or empty:
// unset). On Linux a set WAYLAND_DISPLAY outside an "x11" session is probed for the wlroots
// protocols (desktop/wlroots.h), then this process's session bus for mutter, and a set DISPLAY is
// tried with a connection, each opened and closed at once.
DesktopChoice chooseDesktop(const std::optional<std::string>& display,
                            const std::optional<std::string>& wayland,
                            const std::optional<std::string>& sessionType = std::nullopt);
// The same from this process's environment.
DesktopChoice chooseDesktop();

// The backend's name as "info" gives it: "mac", "x11", "wlroots", "gnome" or "none".
const char* desktopName(DesktopKind kind);

// Puts the choice into platform().
void useDesktop(const DesktopChoice& choice);

}  // namespace zelk

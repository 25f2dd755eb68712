// The choice of the desktop backend, made once at start: the Mac's tools on macOS; on Linux the
// GNOME backend when WAYLAND_DISPLAY is set and the session bus has mutter's remote desktop
// (desktop/gnome.h), else the X11 backend when DISPLAY names a display that accepts a
// connection; otherwise none, with the reason the desktop operations then give. Call before
// any task starts.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace zelk {

struct DesktopChoice {
  DesktopKind kind = DesktopKind::kNone;
  std::string xDisplay;  // with kX11
  std::string why;  // with kNone: "нет графического сеанса ...", a Wayland session
                    // without X, or a display that does not open
};

// Chooses from the values of DISPLAY and WAYLAND_DISPLAY (none or empty: unset); on Linux a
// set WAYLAND_DISPLAY asks this process's session bus for mutter, and a set DISPLAY is tried
// with a connection, opened and closed at once.
DesktopChoice chooseDesktop(const std::optional<std::string>& display,
                            const std::optional<std::string>& wayland);
// The same from this process's environment.
DesktopChoice chooseDesktop();

// The backend's name as the computer's description gives it on Linux ("x11", "gnome"; "mac");
// null with DesktopKind::kNone.
const char* desktopName(DesktopKind kind);

// Puts the choice into platform().
void useDesktop(const DesktopChoice& choice);

}  // namespace zelk

// The GNOME backend (desktop/desktop.h) for a GNOME Wayland session: the desktop operations
// through mutter's own D-Bus interfaces on the session bus, those GNOME's remote desktop uses.
//
// - One RemoteDesktop session with a linked ScreenCast session recording every monitor is
//   made at the first operation and kept; a closed one is made again at the next.
// - Displays: DisplayConfig's current state (logical monitors; the primary's corner is the
//   plane's origin); where it is not served, the primary's stream size.
// - Screenshot: the monitor's stream read through PipeWire, its newest frame straight into the
//   resampler's planes. The PipeWire stream stays connected while screenshots follow each
//   other and is dropped kStreamIdle after the last (desktop_gnome.cpp).
// - Pointer: absolute motion in the monitor's stream, evdev buttons, discrete wheel steps.
// - Keys: the keysym of each key position (desktop/keysym_linux.h), modifiers held around.
// - Typing: characters of the US layout (printable ASCII, line ends, tabs) as their keysyms;
//   every other character (Cyrillic, emoji, accented letters), whose keysym mutter may not
//   find on the layout, by the clipboard: the run is put on it, ctrl+v pressed, and the old
//   text put back once the focused client has read it.
// - Clipboard: the session's selection calls (the text types only).
// - Windows and focus: refused with the reason; only GNOME Shell has them on Wayland.
// - Lock: org.gnome.ScreenSaver's GetActive where served. "open": xdg-open.
//
// GLib/GIO is loaded at the first operation (or the probe), PipeWire at the first screenshot.
#pragma once

#include "base/error.h"
#include "desktop/desktop.h"

namespace zelk {

// The GNOME backend, made at its first use.
Desktop& gnomeDesktop();

// Succeeds when this process's session bus (DBUS_SESSION_BUS_ADDRESS) has the name
// org.gnome.Mutter.RemoteDesktop; else fails saying why ("mutter не найден ...", no bus,
// GLib missing).
Result<void> probeGnome();

// The refusal of "windows" and "focus" on GNOME Wayland.
extern const char kGnomeNoWindows[];

}  // namespace zelk

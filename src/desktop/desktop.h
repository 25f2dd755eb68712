// The desktop backends behind one typed interface: the Mac's command-line tools (*_darwin)
// and an X11 display (*_x11), with the same values, texts and coordinate plane. desktop()
// gives the backend platform().desktop names (chosen at start, desktop/choose.h, or by a
// test); each backend is made at its first use and lives as long as the process. Callers
// serialise the operations (the operations' input lock); displays(), locked(), osName() and
// machineID() may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/shot.h"

namespace zelk {

// One display, in points of the shared plane: origin at the top-left corner of the primary
// display, x to the right, y downward.
struct Monitor {
  double X = 0, Y = 0, W = 0, H = 0;
  double Scale = 0;  // pixels per point
  bool Primary = false;
};

// A point of the shared plane, in points.
struct Point {
  double x = 0, y = 0;
};

enum class MouseButton { kLeft = 0, kRight = 1, kMiddle = 2 };

// One top-level window. The handle is the backend's own: on the Mac process id × 1000 + the
// window's place in its application's list, on X11 the window's id.
struct winInfo {
  uint64_t Hwnd = 0;
  std::string Title, Process;
  int64_t X = 0, Y = 0, W = 0, H = 0;  // in points of the shared plane
  bool Focused = false;
  bool Minimized = false;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The displays, the primary first; empty when they cannot be read.
  virtual std::vector<Monitor> displays() = 0;
  // Display `screen` (out of range: display 0) under the size limit `max` (kShotMax when 0 or
  // below). Fails with kNoScreens or the backend's capture error.
  virtual Result<Shot> screenshot(const ContextPtr& ctx, int screen, int max) = 0;

  virtual Result<void> movePointer(const ContextPtr& ctx, Point to) = 0;
  // With `twice` a second click follows (a double click).
  virtual Result<void> click(const ContextPtr& ctx, Point at, MouseButton button, bool twice) = 0;
  // With the left button, in 12 steps.
  virtual Result<void> drag(const ContextPtr& ctx, Point from, Point to) = 0;
  // `dx`, `dy` in steps of three lines; positive dy scrolls down, positive dx right.
  virtual Result<void> scroll(const ContextPtr& ctx, Point at, double dx, double dy) = 0;
  // A combination such as "cmd+shift+t" (desktop/keys.h); nothing is pressed when it fails.
  virtual Result<void> pressKeys(const ContextPtr& ctx, const std::string& keys) = 0;
  // Enters `text` where the keyboard focus is; empty text does nothing.
  virtual Result<void> typeText(const ContextPtr& ctx, const std::string& text) = 0;

  virtual Result<std::vector<winInfo>> topWindows(const ContextPtr& ctx) = 0;
  // Raises the window findWindow picks from a fresh listing (desktop/windows.h); gives its
  // title, or its process's name when it has none.
  virtual Result<std::string> focus(const ContextPtr& ctx, uint64_t hwnd,
                                    std::string_view title) = 0;

  // The clipboard's text (empty when it holds none).
  virtual Result<std::string> clipboardGet() = 0;
  // Puts exactly `text` on the clipboard as plain text.
  virtual Result<void> clipboardSet(const std::string& text) = 0;
  // Opens a link, a file or folder, or an application by name (openTarget, desktop/windows.h).
  virtual Result<void> shellOpen(const std::string& target, const std::string& args) = 0;

  // True when the session's screen is locked; false also when the test fails.
  virtual bool locked() = 0;
  virtual std::string osName() = 0;
  virtual std::string machineID() = 0;
};

// The backend platform().desktop names; null with DesktopKind::kNone.
Desktop* desktop();

// The error of a desktop operation without a backend, saying why (platform().noDesktop).
std::string noDesktopText();

}  // namespace zelk

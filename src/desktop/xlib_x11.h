// Private to the X11 backend's *_x11.cpp files: the connection, the error trap, properties,
// the monitors' layout, and the parts the backend gathers (desktop/x11.h). It includes Xlib,
// whose macros (None, Bool, Status, True, False) clash with everything else, so no other
// header and nothing outside the backend includes it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "desktop/desktop.h"

namespace zelk::x11 {

// One connection, closed with the object; used by one thread at a time. X errors are caught
// (ErrorTrap) or ignored, and a lost server marks the connection lost instead of ending the
// process.
class Connection {
 public:
  // A connection to platform().xDisplay, or to `display`; `anchored` also keeps an idle one
  // to the display for the process's life, so the server never resets between our calls.
  // Fails with "экран X «<display>» не открывается".
  static Result<Connection> Open();
  static Result<Connection> Open(const std::string& display, bool anchored = true);
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;
  ~Connection();

  Display* get() const { return state_->display; }
  Window root() const { return DefaultRootWindow(state_->display); }
  // The atom named `name`, made when the server has none yet.
  Atom atom(const char* name) const { return XInternAtom(state_->display, name, False); }
  // True once the server has gone: every later request fails at once.
  bool lost() const { return state_->lost; }

 private:
  struct State {
    Display* display = nullptr;
    bool lost = false;
  };
  explicit Connection(std::unique_ptr<State> s) : state_(std::move(s)) {}
  std::unique_ptr<State> state_;
};

// "связь с экраном X потеряна".
Error lostError();

// Catches the X errors of the requests this thread makes while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits until the server has answered everything asked so far; the first error's code, 0
  // when there was none.
  int Sync();

 private:
  Display* d_;
  int outer_;  // the code of an enclosing trap, put back when this one ends
};

// The 32-bit items (windows, atoms, cardinals) of property `prop` of `w`; empty when it is
// absent or of another type or format.
std::vector<unsigned long> longProperty(Display* d, Window w, Atom prop, Atom type);
// An 8-bit property's bytes whatever its type (`type` receives it when given); none when
// absent.
std::optional<std::string> byteProperty(Display* d, Window w, Atom prop, Atom* type = nullptr);

// The monitors: each one's rectangle in the root window's pixels and as a Monitor of the
// shared plane, the primary first, with the plane's origin (the primary's corner) in root
// pixels. Without RandR's monitors the root is one monitor.
struct Screen {
  int x = 0, y = 0, w = 0, h = 0;
  Monitor plane;
};
struct Layout {
  std::vector<Screen> screens;
  int originX = 0, originY = 0;
};
Layout layout(const Connection& c);
// A point of the plane as root coordinates: the pixel that holds it.
std::pair<int, int> toRoot(const Layout& l, Point p);

// The parts behind X11Desktop, each on a connection of its own (desktop/desktop.h has the
// contracts).
Result<Shot> screenshot(int screen, int max);

// Spare key codes given the keysyms a request needs; kept between requests, since a client
// may read the keyboard map only when it handles the key. Held by the backend, used under
// its lock.
struct BorrowedKeys {
  std::string display;          // the display the codes belong to
  std::vector<uint8_t> recent;  // borrowed codes, the least recently used first
};
Result<void> movePointer(Point to);
Result<void> click(Point at, MouseButton button, bool twice);
Result<void> drag(Point from, Point to);
Result<void> scroll(Point at, double dx, double dy);
Result<void> pressKeys(BorrowedKeys& keys, const std::string& combo);
Result<void> typeText(BorrowedKeys& keys, const std::string& text);

Result<std::vector<winInfo>> topWindows();
Result<std::string> focus(uint64_t hwnd, std::string_view title);
bool locked();

// The CLIPBOARD selection. Set starts an owner on a thread of its own that serves the text
// until another client (or a later Set) takes the selection; the owners are ended when the
// object goes. Any thread; Get and Set under the backend's lock.
class Clipboard {
 public:
  Clipboard();
  ~Clipboard();
  Result<std::string> Get();
  Result<void> Set(const std::string& text);

 private:
  class Owner;
  Mutex mu_;
  std::vector<std::unique_ptr<Owner>> owners_ GUARDED_BY(mu_);
};

}  // namespace zelk::x11

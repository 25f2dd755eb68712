// Private to the X11 backend's *_x11.cpp files: the connection, the error trap, properties,
// the monitors' layout, and the parts the backend gathers (desktop/x11.h). It includes Xlib,
// whose macros (None, Bool, Status, True, False) clash with everything else, so no other
// header and nothing outside the backend includes it.
//
// The X libraries are loaded when the first connection opens (Connection::Open), so that a
// process without a display never maps them. Every Xlib call of the backend goes through
// xlib(), the table of the functions it uses, under the functions' own names (macros below).
#pragma once

#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "desktop/desktop.h"

// Every X function the backend calls, with the library it comes from.
#define ZELK_XLIB_FUNCTIONS(F)        \
  F(X11, XChangeKeyboardMapping)      \
  F(X11, XChangeProperty)             \
  F(X11, XCloseDisplay)               \
  F(X11, XConvertSelection)           \
  F(X11, XCreateWindow)               \
  F(X11, XDisplayKeycodes)            \
  F(X11, XExtendedMaxRequestSize)     \
  F(X11, XFlush)                      \
  F(X11, XFree)                       \
  F(X11, XFreeStringList)             \
  F(X11, XGetImage)                   \
  F(X11, XGetInputFocus)              \
  F(X11, XGetKeyboardMapping)         \
  F(X11, XGetSelectionOwner)          \
  F(X11, XGetWindowAttributes)        \
  F(X11, XGetWindowProperty)          \
  F(X11, XInitThreads)                \
  F(X11, XInternAtom)                 \
  F(X11, XMaxRequestSize)             \
  F(X11, XNextEvent)                  \
  F(X11, XOpenDisplay)                \
  F(X11, XPending)                    \
  F(X11, XQueryTree)                  \
  F(X11, XRaiseWindow)                \
  F(X11, XSendEvent)                  \
  F(X11, XSetErrorHandler)            \
  F(X11, XSetIOErrorExitHandler)      \
  F(X11, XSetIOErrorHandler)          \
  F(X11, XSetInputFocus)              \
  F(X11, XSetSelectionOwner)          \
  F(X11, XSync)                       \
  F(X11, XTranslateCoordinates)       \
  F(X11, Xutf8TextPropertyToTextList) \
  F(Xext, XShmAttach)                 \
  F(Xext, XShmCreateImage)            \
  F(Xext, XShmDetach)                 \
  F(Xext, XShmGetImage)               \
  F(Xext, XShmQueryExtension)         \
  F(Xtst, XTestFakeButtonEvent)       \
  F(Xtst, XTestFakeKeyEvent)          \
  F(Xtst, XTestFakeMotionEvent)       \
  F(Xtst, XTestQueryExtension)        \
  F(Xrandr, XRRFreeMonitors)          \
  F(Xrandr, XRRGetMonitors)           \
  F(Xrandr, XRRQueryExtension)        \
  F(Xss, XScreenSaverAllocInfo)       \
  F(Xss, XScreenSaverQueryExtension)  \
  F(Xss, XScreenSaverQueryInfo)

namespace zelk::x11 {

struct Xlib {
#define ZELK_XLIB_MEMBER(lib, name) decltype(&::name) name = nullptr;
  ZELK_XLIB_FUNCTIONS(ZELK_XLIB_MEMBER)
#undef ZELK_XLIB_MEMBER
};

// Loads the libraries once (any thread); fails, then and later, with
// "библиотеки X11 не загружаются: <why>".
Result<void> loadXlib();
// The functions; only once loadXlib has succeeded.
const Xlib& xlib();

// The backend's calls by name go to the table. One line per function of ZELK_XLIB_FUNCTIONS:
// a line without its function does not compile, a function without its line does not link
// (the program is not linked with the X libraries).
#ifndef ZELK_XLIB_LOADER
#define XChangeKeyboardMapping ::zelk::x11::xlib().XChangeKeyboardMapping
#define XChangeProperty ::zelk::x11::xlib().XChangeProperty
#define XCloseDisplay ::zelk::x11::xlib().XCloseDisplay
#define XConvertSelection ::zelk::x11::xlib().XConvertSelection
#define XCreateWindow ::zelk::x11::xlib().XCreateWindow
#define XDisplayKeycodes ::zelk::x11::xlib().XDisplayKeycodes
#define XExtendedMaxRequestSize ::zelk::x11::xlib().XExtendedMaxRequestSize
#define XFlush ::zelk::x11::xlib().XFlush
#define XFree ::zelk::x11::xlib().XFree
#define XFreeStringList ::zelk::x11::xlib().XFreeStringList
#define XGetImage ::zelk::x11::xlib().XGetImage
#define XGetInputFocus ::zelk::x11::xlib().XGetInputFocus
#define XGetKeyboardMapping ::zelk::x11::xlib().XGetKeyboardMapping
#define XGetSelectionOwner ::zelk::x11::xlib().XGetSelectionOwner
#define XGetWindowAttributes ::zelk::x11::xlib().XGetWindowAttributes
#define XGetWindowProperty ::zelk::x11::xlib().XGetWindowProperty
#define XInitThreads ::zelk::x11::xlib().XInitThreads
#define XInternAtom ::zelk::x11::xlib().XInternAtom
#define XMaxRequestSize ::zelk::x11::xlib().XMaxRequestSize
#define XNextEvent ::zelk::x11::xlib().XNextEvent
#define XOpenDisplay ::zelk::x11::xlib().XOpenDisplay
#define XPending ::zelk::x11::xlib().XPending
#define XQueryTree ::zelk::x11::xlib().XQueryTree
#define XRaiseWindow ::zelk::x11::xlib().XRaiseWindow
#define XSendEvent ::zelk::x11::xlib().XSendEvent
#define XSetErrorHandler ::zelk::x11::xlib().XSetErrorHandler
#define XSetIOErrorExitHandler ::zelk::x11::xlib().XSetIOErrorExitHandler
#define XSetIOErrorHandler ::zelk::x11::xlib().XSetIOErrorHandler
#define XSetInputFocus ::zelk::x11::xlib().XSetInputFocus
#define XSetSelectionOwner ::zelk::x11::xlib().XSetSelectionOwner
#define XSync ::zelk::x11::xlib().XSync
#define XTranslateCoordinates ::zelk::x11::xlib().XTranslateCoordinates
#define Xutf8TextPropertyToTextList ::zelk::x11::xlib().Xutf8TextPropertyToTextList
#define XShmAttach ::zelk::x11::xlib().XShmAttach
#define XShmCreateImage ::zelk::x11::xlib().XShmCreateImage
#define XShmDetach ::zelk::x11::xlib().XShmDetach
#define XShmGetImage ::zelk::x11::xlib().XShmGetImage
#define XShmQueryExtension ::zelk::x11::xlib().XShmQueryExtension
#define XTestFakeButtonEvent ::zelk::x11::xlib().XTestFakeButtonEvent
#define XTestFakeKeyEvent ::zelk::x11::xlib().XTestFakeKeyEvent
#define XTestFakeMotionEvent ::zelk::x11::xlib().XTestFakeMotionEvent
#define XTestQueryExtension ::zelk::x11::xlib().XTestQueryExtension
#define XRRFreeMonitors ::zelk::x11::xlib().XRRFreeMonitors
#define XRRGetMonitors ::zelk::x11::xlib().XRRGetMonitors
#define XRRQueryExtension ::zelk::x11::xlib().XRRQueryExtension
#define XScreenSaverAllocInfo ::zelk::x11::xlib().XScreenSaverAllocInfo
#define XScreenSaverQueryExtension ::zelk::x11::xlib().XScreenSaverQueryExtension
#define XScreenSaverQueryInfo ::zelk::x11::xlib().XScreenSaverQueryInfo
#endif

// One connection, closed with the object; used by one thread at a time. X errors are caught
// (ErrorTrap) or ignored, and a lost server marks the connection lost instead of ending the
// process.
class Connection {
 public:
  // A connection to platform().xDisplay, or to `display`; `anchored` also keeps an idle one
  // to the display for the process's life, so the server never resets between our calls.
  // Fails with "экран X «<display>» не открывается", or as loadXlib.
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
// The texts of an 8-bit text property (each ended or separated by a NUL, as WM_CLASS's two) in
// UTF-8: STRING is Latin-1, UTF8_STRING is taken as it is, and COMPOUND_TEXT or any other type
// goes through Xlib's conversion, which needs no locale of ours. None when the property is
// absent; no texts when its type has no conversion.
std::optional<std::vector<std::string>> textProperty(const Connection& c, Window w, Atom prop);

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

// Windows on X11: the window manager's client list (EWMH) when one runs, else the root's
// mapped top-level windows; and the lock, from the screen saver extension.

#include <fstream>

#include "desktop/windows.h"
#include "desktop/xlib_x11.h"

namespace zelk::x11 {

namespace {

// The window manager's check window when one announces EWMH support (it names itself on
// both the root and its own window), else None.
Window windowManager(const Connection& c) {
  Display* d = c.get();
  const Atom check = c.atom("_NET_SUPPORTING_WM_CHECK");
  auto onRoot = longProperty(d, c.root(), check, XA_WINDOW);
  if (onRoot.empty()) return None;
  auto onSelf = longProperty(d, Window(onRoot[0]), check, XA_WINDOW);
  return !onSelf.empty() && onSelf[0] == onRoot[0] ? Window(onRoot[0]) : None;
}

// _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding it has; none when the window has
// neither.
std::optional<std::string> titleOf(const Connection& c, Window w) {
  if (auto t = byteProperty(c.get(), w, c.atom("_NET_WM_NAME"))) return t;
  auto t = textProperty(c, w, XA_WM_NAME);
  if (!t) return std::nullopt;
  return t->empty() ? "" : t->front();
}

// The name of the window's program: its process's, else its WM_CLASS class.
std::string processOf(const Connection& c, Window w) {
  auto pid = longProperty(c.get(), w, c.atom("_NET_WM_PID"), XA_CARDINAL);
  if (!pid.empty()) {
    std::ifstream in("/proc/" + std::to_string(pid[0]) + "/comm");
    std::string name;
    if (std::getline(in, name) && !name.empty()) return name;
  }
  // The instance, then the class.
  auto cls = textProperty(c, w, XA_WM_CLASS);
  return cls && cls->size() >= 2 ? (*cls)[1] : "";
}

// The window `w` is, or holds, the input focus.
bool holdsFocus(const Connection& c, Window w) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(c.get(), &focus, &revert);
  while (focus != None && focus != PointerRoot && focus != c.root()) {
    if (focus == w) return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(c.get(), focus, &root, &parent, &children, &n)) return false;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return false;
}

struct Listing {
  std::vector<winInfo> windows;
  bool managed = false;  // by an EWMH window manager
};

Result<Listing> list(const Connection& c) {
  Display* d = c.get();
  const Layout l = layout(c);
  Listing out;
  std::vector<Window> candidates;
  Window active = None;
  out.managed = windowManager(c) != None;
  if (out.managed) {
    for (unsigned long w : longProperty(d, c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW))
      candidates.push_back(Window(w));
    auto a = longProperty(d, c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!a.empty()) active = Window(a[0]);
  } else {
    Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, c.root(), &root, &parent, &children, &n)) return Fail(lostError());
    candidates.assign(children, children + n);
    if (children != nullptr) XFree(children);
  }
  const Atom state = c.atom("_NET_WM_STATE"), hidden = c.atom("_NET_WM_STATE_HIDDEN");
  for (Window w : candidates) {
    XWindowAttributes a;
    {
      ErrorTrap trap(d);  // a window may go between the listing and this
      if (!XGetWindowAttributes(d, w, &a) || trap.Sync() != 0) continue;
    }
    auto title = titleOf(c, w);
    if (!out.managed && (a.map_state != IsViewable || a.override_redirect || !title)) continue;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(d, w, c.root(), 0, 0, &x, &y, &child);
    winInfo info;
    info.Hwnd = w;
    info.Title = title.value_or("");
    info.Process = processOf(c, w);
    info.X = x - l.originX;
    info.Y = y - l.originY;
    info.W = a.width;
    info.H = a.height;
    info.Focused = out.managed ? w == active : holdsFocus(c, w);
    for (unsigned long s : longProperty(d, w, state, XA_ATOM)) {
      if (s == hidden) info.Minimized = true;
    }
    out.windows.push_back(std::move(info));
  }
  if (c.lost()) return Fail(lostError());
  return out;
}

}  // namespace

Result<std::vector<winInfo>> topWindows() {
  auto c = Connection::Open();
  if (!c) return Fail(c.error());
  auto l = list(*c);
  if (!l) return Fail(l.error());
  return std::move(l->windows);
}

Result<std::string> focus(uint64_t hwnd, std::string_view title) {
  auto c = Connection::Open();
  if (!c) return Fail(c.error());
  auto l = list(*c);
  if (!l) return Fail(l.error());
  auto found = findWindow(l->windows, hwnd, title);
  if (!found) return Fail(found.error());
  const winInfo& hit = **found;
  Display* d = c->get();
  const Window w = Window(hit.Hwnd);
  if (l->managed) {
    // Asked as a pager (source 2) would: window managers grant that without their
    // focus-stealing guard, and map a minimised window again.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = c->atom("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, c->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    ErrorTrap trap(d);
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    if (trap.Sync() != 0) return Fail(std::string(kNoWindow));
  }
  XSync(d, False);
  if (c->lost()) return Fail(lostError());
  return hit.Title.empty() ? hit.Process : hit.Title;
}

bool locked() {
  auto c = Connection::Open();
  if (!c) return false;
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(c->get(), &event, &error)) return false;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return false;
  const bool on = XScreenSaverQueryInfo(c->get(), c->root(), info) && info->state == ScreenSaverOn;
  XFree(info);
  return on;
}

}  // namespace zelk::x11

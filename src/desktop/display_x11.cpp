// The connection, errors, properties and monitors of the X11 backend.
#include "desktop/x11.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "desktop/xlib_x11.h"
#include "platform/platform.h"

namespace zelk::x11 {

namespace {

// Xlib's own handlers end the process on any error; ours note a trapped error and go on.
thread_local int trapped = 0;
thread_local int trapDepth = 0;

int onError(Display*, XErrorEvent* e) {
  if (trapDepth > 0 && trapped == 0) trapped = e->error_code;
  return 0;
}

int onIOError(Display*) { return 0; }

void onIOErrorExit(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIOError);
  });
}

// A server whose last client leaves resets itself, and refuses connections meanwhile (a bare
// Xvfb does; a desktop has its window manager). One idle connection of ours per display keeps
// it from resetting between our own short ones, and is made again for a new server that
// takes a display's name after the old one went. Any thread.
class Anchors {
 public:
  void Keep(const std::string& display) EXCLUDES(mu_) {
    MutexLock l(mu_);
    auto it = kept_.find(display);
    // Reading what has come tells a connection whose server has gone (a new server may hold
    // the display's name by now): it reads the end, and is marked lost.
    if (it != kept_.end() && !it->second.lost()) XPending(it->second.get());
    if (it != kept_.end() && !it->second.lost()) return;
    auto c = Connection::Open(display, /*anchored=*/false);
    if (!c) return;
    if (it != kept_.end()) kept_.erase(it);
    kept_.emplace(display, std::move(*c));
  }

 private:
  Mutex mu_;
  std::map<std::string, Connection> kept_ GUARDED_BY(mu_);
};

}  // namespace

Result<Connection> Connection::Open() { return Open(platform().xDisplay); }

Result<Connection> Connection::Open(const std::string& display, bool anchored) {
  if (auto loaded = loadXlib(); !loaded) return Fail(loaded.error());
  initOnce();
  static Anchors* anchors = new Anchors;
  if (anchored) anchors->Keep(display);
  auto s = std::make_unique<State>();
  s->display = XOpenDisplay(display.c_str());
  if (s->display == nullptr) return Fail("экран X «" + display + "» не открывается");
  XSetIOErrorExitHandler(s->display, onIOErrorExit, &s->lost);
  return Connection(std::move(s));
}

Connection::~Connection() {
  if (state_ && state_->display) XCloseDisplay(state_->display);
}

Error lostError() { return Error("связь с экраном X потеряна"); }

ErrorTrap::ErrorTrap(Display* d) : d_(d), outer_(trapped) {
  XSync(d_, False);  // errors of earlier requests are not ours
  trapDepth++;
  trapped = 0;
}

ErrorTrap::~ErrorTrap() {
  XSync(d_, False);
  trapDepth--;
  trapped = outer_;
}

int ErrorTrap::Sync() {
  XSync(d_, False);
  return trapped;
}

std::vector<unsigned long> longProperty(Display* d, Window w, Atom prop, Atom type) {
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  ErrorTrap trap(d);  // the window may be gone already
  if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, type, &got, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && (type == AnyPropertyType || got == type)) {
    // Xlib hands 32-bit items over as longs.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<std::string> byteProperty(Display* d, Window w, Atom prop, Atom* type) {
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  ErrorTrap trap(d);
  if (XGetWindowProperty(d, w, prop, 0, 1 << 24, False, AnyPropertyType, &got, &format, &count,
                         &after, &data) == Success &&
      got != None && format == 8) {
    out.emplace(reinterpret_cast<char*>(data), count);
    if (type) *type = got;
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<std::vector<std::string>> textProperty(const Connection& c, Window w, Atom prop) {
  Atom type = None;
  auto bytes = byteProperty(c.get(), w, prop, &type);
  if (!bytes) return std::nullopt;
  std::vector<std::string> texts;
  if (type == XA_STRING || type == c.atom("UTF8_STRING")) {
    if (bytes->empty()) return texts;
    texts.emplace_back();
    for (unsigned char ch : *bytes) {
      if (ch == '\0') {
        texts.emplace_back();
      } else if (type == XA_STRING) {
        appendRune(texts.back(), ch);
      } else {
        texts.back() += char(ch);
      }
    }
    return texts;
  }
  XTextProperty p{};
  p.value = reinterpret_cast<unsigned char*>(bytes->data());
  p.encoding = type;
  p.format = 8;
  p.nitems = bytes->size();
  char** list = nullptr;
  int n = 0;
  // A positive answer counts the characters it could not convert; they are replaced.
  if (Xutf8TextPropertyToTextList(c.get(), &p, &list, &n) < Success) return texts;
  texts.assign(list, list + n);
  if (list != nullptr) XFreeStringList(list);
  return texts;
}

Layout layout(const Connection& c) {
  Display* d = c.get();
  Layout l;
  int events = 0, errors = 0, n = 0;
  if (XRRQueryExtension(d, &events, &errors)) {
    ErrorTrap trap(d);  // a server without RandR 1.5 refuses the request
    XRRMonitorInfo* list = XRRGetMonitors(d, c.root(), True, &n);
    for (int i = 0; list != nullptr && i < n; i++) {
      const XRRMonitorInfo& m = list[i];
      if (m.width <= 0 || m.height <= 0) continue;
      Screen s{m.x, m.y, m.width, m.height, {}};
      s.plane.Primary = m.primary;
      l.screens.push_back(s);
    }
    if (list != nullptr) XRRFreeMonitors(list);
  }
  if (l.screens.empty()) {
    const int scr = DefaultScreen(d);
    l.screens.push_back({0, 0, DisplayWidth(d, scr), DisplayHeight(d, scr), {}});
  }
  // The primary first, the rest in the server's order; without one the first is primary.
  auto primary = std::find_if(l.screens.begin(), l.screens.end(),
                              [](const Screen& s) { return s.plane.Primary; });
  if (primary == l.screens.end()) primary = l.screens.begin();
  std::rotate(l.screens.begin(), primary, primary + 1);
  for (Screen& s : l.screens) s.plane.Primary = false;
  l.screens[0].plane.Primary = true;
  l.originX = l.screens[0].x;
  l.originY = l.screens[0].y;
  for (Screen& s : l.screens) {
    s.plane.X = s.x - l.originX;
    s.plane.Y = s.y - l.originY;
    s.plane.W = s.w;
    s.plane.H = s.h;
    s.plane.Scale = 1;
  }
  return l;
}

std::pair<int, int> toRoot(const Layout& l, Point p) {
  // The protocol's coordinates are 16-bit.
  auto axis = [](double v, int origin) {
    double r = std::floor(v) + origin;
    if (!(r >= -32768)) return -32768;  // also NaN
    if (r > 32767) return 32767;
    return int(r);
  };
  return {axis(p.x, l.originX), axis(p.y, l.originY)};
}

}  // namespace zelk::x11

namespace zelk {

Result<void> probeX11(const std::string& display) {
  auto c = x11::Connection::Open(display, /*anchored=*/false);
  if (!c) return Fail(c.error());
  return {};
}

}  // namespace zelk

// The fallback where no status notifier host runs: the real zelk on a private display and
// bus with a freedesktop system tray (the test's own, which takes the icon's dock request)
// and no StatusNotifierWatcher; once a watcher comes, the item registers there and the
// XEmbed icon goes, and it comes back when the watcher goes.
#include <gtest/gtest.h>
#include <poll.h>

#include "link_support.h"
#include "session_bus.h"
#include "status_host.h"
#include "temp_home.h"
#include "xvfb.h"

// Last: Xlib's macros (Status, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// The tray manager's side of the system tray protocol: it owns _NET_SYSTEM_TRAY_S0, says so
// to the clients, and hands out the windows that ask to be docked.
class TrayManager {
 public:
  explicit TrayManager(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) return;
    // A docked window may be gone by the time it is looked at; that is no failure here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(d_);
    self_ = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(d_, selection_, self_, CurrentTime);
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = root;
    m.message_type = XInternAtom(d_, "MANAGER", False);
    m.format = 32;
    m.data.l[0] = CurrentTime;
    m.data.l[1] = static_cast<long>(selection_);
    m.data.l[2] = static_cast<long>(self_);
    XSendEvent(d_, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&m));
    XFlush(d_);
  }
  ~TrayManager() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ready() const { return d_ != nullptr && XGetSelectionOwner(d_, selection_) == self_; }

  // The window of the next dock request; 0 when none comes within `limit`.
  Window waitDock(std::chrono::milliseconds limit) {
    Window docked = 0;
    waitEvent(limit, [&](const XEvent& e) {
      if (e.type == ClientMessage && e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 0)
        docked = static_cast<Window>(e.xclient.data.l[2]);
      return docked != 0;
    });
    if (docked != 0) XSelectInput(d_, docked, StructureNotifyMask);
    return docked;
  }
  // Whether the window `w` is there.
  bool exists(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) != 0;
  }
  // Waits until the docked window `w` is destroyed: the icon taken away.
  bool waitGone(Window w, std::chrono::milliseconds limit) {
    if (!exists(w)) return true;
    return waitEvent(
        limit, [&](const XEvent& e) { return e.type == DestroyNotify && e.xany.window == w; });
  }

 private:
  bool waitEvent(std::chrono::milliseconds limit, const std::function<bool(const XEvent&)>& done) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (done(e)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  Display* d_;
  Window self_ = 0;
  Atom selection_ = 0, opcode_ = 0;
};

TEST(XembedTray, WithoutAWatcherTheIconDocksAndGoesWhenOneComes) {
  testing::TempHome home;
  auto x = testing::Xvfb::Start();
  ASSERT_TRUE(x) << x.error().Text();
  auto bus = testing::SessionBus::Start();
  ASSERT_TRUE(bus) << bus.error().Text();
  TrayManager tray((*x)->display());
  ASSERT_TRUE(tray.ready());

  testing::Agent agent(
      home.path(), {"--tray", "-server", "http://127.0.0.1:9/"},
      {(*x)->envEntry(), (*bus)->envEntry(), "NO_AT_BRIDGE=1", "WAYLAND_DISPLAY="});
  Window icon = tray.waitDock(20s);
  ASSERT_NE(icon, 0u) << "no dock request";
  EXPECT_TRUE(tray.exists(icon));

  // A status notifier host comes: the item registers with it and the tray icon goes.
  auto host = testing::StatusHost::Start((*bus)->address());
  ASSERT_TRUE(host) << host.error().Text();
  EXPECT_TRUE((*host)->waitNewItem({}, 20s));
  EXPECT_TRUE(tray.waitGone(icon, 20s));

  // The host goes: the tray icon comes back.
  host->reset();
  EXPECT_NE(tray.waitDock(20s), 0u) << "no dock request after the host went";
  EXPECT_EQ(agent.Interrupt(20s), 0);
}

}  // namespace
}  // namespace zelk

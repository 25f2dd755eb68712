// The X11 backend: the parts of the *_x11.cpp files behind the common interface, "open"
// through xdg-open (desktop/open_linux.h), and the system facts, which are Linux's own.
#include "desktop/open_linux.h"
#include "desktop/x11.h"
#include "desktop/xlib_x11.h"
#include "platform/platform.h"

namespace zelk {

namespace {

class X11Desktop final : public Desktop {
 public:
  std::vector<Monitor> displays() override {
    auto c = x11::Connection::Open();
    if (!c) return {};
    std::vector<Monitor> out;
    for (const x11::Screen& s : x11::layout(*c).screens) out.push_back(s.plane);
    return out;
  }
  Result<Shot> screenshot(const ContextPtr&, int screen, int max) override {
    return x11::screenshot(screen, max);
  }
  Result<void> movePointer(const ContextPtr&, Point to) override { return x11::movePointer(to); }
  Result<void> click(const ContextPtr&, Point at, MouseButton button, bool twice) override {
    return x11::click(at, button, twice);
  }
  Result<void> drag(const ContextPtr&, Point from, Point to) override {
    return x11::drag(from, to);
  }
  Result<void> scroll(const ContextPtr&, Point at, double dx, double dy) override {
    return x11::scroll(at, dx, dy);
  }
  Result<void> pressKeys(const ContextPtr&, const std::string& keys) override {
    MutexLock l(mu_);
    return x11::pressKeys(keys_, keys);
  }
  Result<void> typeText(const ContextPtr&, const std::string& text) override {
    MutexLock l(mu_);
    return x11::typeText(keys_, text);
  }
  Result<std::vector<winInfo>> topWindows(const ContextPtr&) override { return x11::topWindows(); }
  Result<std::string> focus(const ContextPtr&, uint64_t hwnd, std::string_view title) override {
    return x11::focus(hwnd, title);
  }
  Result<std::string> clipboardGet() override { return clipboard_.Get(); }
  Result<void> clipboardSet(const std::string& text) override { return clipboard_.Set(text); }

  Result<void> shellOpen(const std::string& target, const std::string& args) override {
    return openOnLinux(target, args, {"DISPLAY=" + platform().xDisplay});
  }

  bool locked() override { return x11::locked(); }
  std::string osName() override { return linuxOSName(); }
  std::string machineID() override { return linuxMachineID(); }

 private:
  Mutex mu_;
  x11::BorrowedKeys keys_ GUARDED_BY(mu_);
  x11::Clipboard clipboard_;
};

}  // namespace

Desktop& x11Desktop() {
  static X11Desktop* d = new X11Desktop;
  return *d;
}

}  // namespace zelk

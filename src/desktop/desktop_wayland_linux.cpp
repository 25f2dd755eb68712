// The wlroots backend: the parts of the *_wayland_linux.cpp files behind the common interface,
// "open" (desktop/open_linux.h), and the system facts, which are Linux's own.
#include "desktop/open_linux.h"
#include "desktop/wl_wayland.h"
#include "desktop/wlroots.h"
#include "platform/platform.h"

namespace zelk {

namespace {

class WlrootsDesktop final : public Desktop {
 public:
  std::vector<Monitor> displays() override { return wl::displays(); }
  Result<Shot> screenshot(const ContextPtr&, int screen, int max) override {
    return wl::screenshot(screen, max);
  }
  Result<void> movePointer(const ContextPtr&, Point to) override { return wl::movePointer(to); }
  Result<void> click(const ContextPtr&, Point at, MouseButton button, bool twice) override {
    return wl::click(at, button, twice);
  }
  Result<void> drag(const ContextPtr&, Point from, Point to) override { return wl::drag(from, to); }
  Result<void> scroll(const ContextPtr&, Point at, double dx, double dy) override {
    return wl::scroll(at, dx, dy);
  }
  Result<void> pressKeys(const ContextPtr&, const std::string& keys) override {
    return wl::pressKeys(keys);
  }
  Result<void> typeText(const ContextPtr&, const std::string& text) override {
    return wl::typeText(text);
  }
  Result<std::vector<winInfo>> topWindows(const ContextPtr&) override { return wl::topWindows(); }
  Result<std::string> focus(const ContextPtr&, uint64_t hwnd, std::string_view title) override {
    return wl::focus(hwnd, title);
  }
  Result<std::string> clipboardGet() override { return clipboard_.Get(); }
  Result<void> clipboardSet(const std::string& text) override { return clipboard_.Set(text); }
  Result<void> shellOpen(const std::string& target, const std::string& args) override {
    return openOnLinux(target, args, {"WAYLAND_DISPLAY=" + platform().waylandDisplay});
  }

  bool locked() override { return false; }
  std::string osName() override { return linuxOSName(); }
  std::string machineID() override { return linuxMachineID(); }

 private:
  wl::Clipboard clipboard_;
};

}  // namespace

Desktop& wlrootsDesktop() {
  static WlrootsDesktop* d = new WlrootsDesktop;
  return *d;
}

Result<void> probeWlroots(const std::string& display) {
  auto c = wl::Connection::Open(display);
  if (!c) return Fail(c.error());
  std::string lacking;
  for (const char* p :
       {zwlr_screencopy_manager_v1_interface.name, zwlr_virtual_pointer_manager_v1_interface.name,
        zwp_virtual_keyboard_manager_v1_interface.name}) {
    if ((*c)->Has(p)) continue;
    if (!lacking.empty()) lacking += ", ";
    lacking += p;
  }
  if (lacking.empty()) return {};
  return Fail("композитор Wayland «" + display + "» не поддерживает протоколы wlroots (" + lacking +
              ")");
}

}  // namespace zelk

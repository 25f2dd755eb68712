#include "desktop/mac_darwin.h"

#include "desktop/displays_darwin.h"
#include "desktop/input_darwin.h"
#include "desktop/shot_darwin.h"
#include "desktop/windows_darwin.h"

namespace zelk {

namespace {

// Each call goes to the free function of the same name; the class only gathers them.
class MacDesktop final : public Desktop {
 public:
  std::vector<Monitor> displays() override { return mac::monitorsMac(); }
  Result<Shot> screenshot(const ContextPtr& ctx, int screen, int max) override {
    return mac::screenshot(ctx, screen, max);
  }
  Result<void> movePointer(const ContextPtr& ctx, Point to) override {
    return mac::movePointer(ctx, to);
  }
  Result<void> click(const ContextPtr& ctx, Point at, MouseButton button, bool twice) override {
    return mac::click(ctx, at, button, twice);
  }
  Result<void> drag(const ContextPtr& ctx, Point from, Point to) override {
    return mac::drag(ctx, from, to);
  }
  Result<void> scroll(const ContextPtr& ctx, Point at, double dx, double dy) override {
    return mac::scroll(ctx, at, dx, dy);
  }
  Result<void> pressKeys(const ContextPtr& ctx, const std::string& keys) override {
    return mac::pressKeys(ctx, keys);
  }
  Result<void> typeText(const ContextPtr& ctx, const std::string& text) override {
    return mac::typeText(ctx, text);
  }
  Result<std::vector<winInfo>> topWindows(const ContextPtr& ctx) override {
    return mac::topWindows(ctx);
  }
  Result<std::string> focus(const ContextPtr& ctx, uint64_t hwnd, std::string_view title) override {
    return mac::focus(ctx, hwnd, title);
  }
  Result<std::string> clipboardGet() override { return mac::clipboardGet(); }
  Result<void> clipboardSet(const std::string& text) override { return mac::clipboardSet(text); }
  Result<void> shellOpen(const std::string& target, const std::string& args) override {
    return mac::shellOpen(target, args);
  }
  bool locked() override { return mac::locked(); }
  std::string osName() override { return mac::osName(); }
  std::string machineID() override { return mac::machineID(); }
};

}  // namespace

Desktop& macDesktop() {
  // Built on the first call and never deleted, so the reference stays valid even while other
  // static objects are destroyed at exit.
  static MacDesktop* d = new MacDesktop;
  return *d;
}

}  // namespace zelk

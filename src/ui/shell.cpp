#include "ui/shell.h"

#include <cassert>

#include "objc/runtime.h"

namespace zelk {
namespace {

class appKit : public Shell {
 public:
  id statusItem() override {
    id bar = send<id>(cls("NSStatusBar"), "systemStatusBar");
#if defined(__APPLE__)
    assert(bar != nil && "macOS always has a system status bar");
#endif
    // -1 is AppKit's variable length. With a nil bar both sends give nil.
    id item = send<id>(bar, "statusItemWithLength:", -1.0);
    // The status bar does not keep the item; without the retain it would vanish from the menu bar.
    return send<id>(item, "retain");
  }
  void setActivationPolicy(id nsApp, NSInteger policy) override {
    if (responds(nsApp, "setActivationPolicy:"))
      (void)send<BOOL>(nsApp, "setActivationPolicy:", policy);  // NO only for a bad policy
  }
  id notificationCenter() override {
    try {
      return send<id>(cls("NSDistributedNotificationCenter"), "defaultCenter");
    } catch (...) {
      return nil;  // GNUstep raises when its daemon cannot be reached
    }
  }
};

}  // namespace

std::unique_ptr<Shell> appKitShell() { return std::make_unique<appKit>(); }

}  // namespace zelk

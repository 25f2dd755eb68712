// What only macOS's AppKit has of what the menu-bar front end uses: the system status bar,
// the activation policy and a distributed notification center that is always there. GNUstep
// has neither of the first two (its systemStatusBar is nil, its application does not answer
// setActivationPolicy:), and its center starts a daemon of its own on first use, so the front
// end reaches them through this, and the Linux tests put a recorder in its place. Main
// thread only.
#pragma once

#include <memory>

#include "objc/objc_types.h"

namespace zelk {

class Shell {
 public:
  virtual ~Shell() = default;
  // A new status item of variable length, retained for the process; nil when there is no
  // status bar. Its "button" shows the image and tool-tip, "setMenu:" attaches the menu.
  virtual id statusItem() = 0;
  // "setActivationPolicy:" on the application: 0 regular (Dock icon), 1 accessory.
  virtual void setActivationPolicy(id nsApp, NSInteger policy) = 0;
  // The default distributed notification center; nil when it cannot be reached.
  virtual id notificationCenter() = 0;
};

// AppKit's own: NSStatusBar's system bar, and the application's policy when it answers it.
std::unique_ptr<Shell> appKitShell();

}  // namespace zelk

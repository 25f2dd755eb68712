// The panel window as the menu-bar front end calls it: the status menu, the start-up's
// automatic opening, the ticker and the App's openURL reach the window through this. WebWindow
// (ui/web_window.h) is the window itself.
#pragma once

#include <string>

#include "objc/objc_types.h"

namespace zelk {

class PanelWindow {
 public:
  virtual ~PanelWindow() = default;
  // Shows the panel at `url`, a full address; "" is the panel's base address. Any task.
  virtual void openWindow(const std::string& url) = 0;
  // Whether the window is open. Any task.
  virtual bool isOpen() = 0;
  // Takes the page's theme colour into the window. Main thread.
  virtual void syncColor() = 0;
  // Page zoom: 20 in, 21 out, anything else back to actual size. Main thread.
  virtual void zoom(NSInteger tag) = 0;
};

// Hands `url` to the default browser (or the application of its scheme) with "/usr/bin/open"
// (platform().open), not waiting for it; a failure to start is ignored. Any task.
void openOutside(const std::string& url);

}  // namespace zelk

// The panel window as the menu-bar front end calls it: the status menu, the start-up's
// automatic opening, the ticker and the App's openURL reach the window through this. The
// window with its web view is a part of its own; until it is there, browserWindow stands in
// and opens the panel in the default browser, as the window does when its web view must not
// be used.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "ui/objc_types.h"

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

// Opens every address with "/usr/bin/open" (platform().open), not waiting for it; a failure
// to start is ignored. Never open; colour and zoom do nothing.
std::unique_ptr<PanelWindow> browserWindow(App& app);

}  // namespace zelk

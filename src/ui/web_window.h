// The panel window: one main window whose whole area is a web view showing the panel, the
// pop-up windows the panel's pages open, the page's colour and zoom, the title-bar buttons
// laid out in the page's own bar, and the downloads and panels of the web views. The
// callback object's methods reach it through macUI::webWindow.
//
// Every risky step of an opening is written to the window step record before it is taken
// (Roles::windowStep), so a crash inside WebKit leaves the step behind for the next start.
// Without WebKit, or when the last run died opening the window (macUI::noWeb), every opening
// goes to the browser instead.
//
// Threads: openWindow and isOpen from any task; everything else on the main thread. `opened`
// is the one field read elsewhere, hence atomic. The WebWindow lives as long as the macUI.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "objc/objc_types.h"
#include "ui/panel_window.h"
#include "ui/web_kit.h"

namespace zelk {

class macUI;

class WebWindow : public PanelWindow {
 public:
  // `webKit` may be none: then the browser shows every opening.
  WebWindow(macUI& ui, std::unique_ptr<WebKit> webKit);
  ~WebWindow() override;

  void openWindow(const std::string& url) override;
  bool isOpen() override { return opened.load(std::memory_order_acquire); }
  void syncColor() override;
  void zoom(NSInteger tag) override;
  // The main web view's page zoom; 1 without one, or where WebKit has none (before macOS
  // 11).
  double pageZoom() const;

  // The panel's address without a route, from the configuration as it is now.
  std::string baseURL() const;
  // Whether `url` leaves the window (panel_rules.h external, with the configured server).
  bool external(const std::string& url) const;

  // The activation policy, sent only when it changes: 0 regular (Dock icon), 1 accessory.
  void setPolicy(NSInteger policy);
  // A window (retained by the caller): the main window's full-size content and frame saving
  // under `name`, or a pop-up's plain title bar; centred when no frame was saved.
  id newWindow(const std::string& name, bool fullContent, nsRect frame);
  // The main web view with its configuration and the page bridge; owned by the caller.
  id newWeb();
  // Delegates, magnification and resizing of a main or pop-up web view.
  void setupWeb(id web);
  // Loads `url` into `web`; an address NSURL refuses loads nothing.
  void load(id web, const std::string& url);
  // A pop-up window with a web view on WebKit's `configuration`; the web view, which the
  // window holds.
  id popup(id configuration);
  // The error page for a failed provisional load of `web`, unless it was cancelled or is not
  // a URL-loading error.
  void loadFailed(id web, id error);
  // A window is about to close: the main one hides and gives up its web view on the next
  // turn of the loop; a pop-up is freed then.
  void closed(id window);

  // The page bridge: the "zelkWindow" handler and the injected script on a configuration.
  void addBridge(id configuration);
  // One message of the page bridge ("drag", "zoom", "bar:<n>"), from the main window only.
  void windowMessage(id message);
  // The title-bar buttons centred in the page's bar, and the page's left inset sent.
  void lights();
  // Sets "--mac-pad" on the main page when `value` differs from the last one sent.
  void setPad(const std::string& value);

  // The navigation policy of a WKNavigationAction in `view`: 0 cancel, 1 allow, 2 download.
  NSInteger actionPolicy(id view, id action);
  // The answer for a navigation of `view` that is to become a download of `url`: 2 download
  // where WebKit downloads (macOS 11.3 on); before, the default browser gets `url` and the
  // page stays (0 cancel).
  NSInteger downloadPolicy(id view, const std::string& url);
  // A navigation turned into a download: kept and delegated to the callback object.
  void startDownload(id download);
  // The path chosen for `download` (or ""), its entry removed and the download released.
  std::string endDownload(id download);
  // A text-input panel: the field's text when "OK" ended it, else nil.
  id prompt(const std::string& text, id defaultText);

  macUI& ui;
  const std::unique_ptr<WebKit> webKit;
  // Hands an address to the default browser; tests record it.
  std::function<void(const std::string&)> outside;

  // Main thread only.
  id win = nil;    // the main window, kept once made
  id web = nil;    // the main web view while the window is open
  id color = nil;  // the page's last theme colour, retained
  bool watching = false;
  double bar = 0;   // the page's reported bar height, 0 for none
  std::string pad;  // the inset last sent to the page
  std::map<id, std::string> downloads;

  std::atomic<bool> opened{false};

 private:
  void step(const std::string& text);
};

}  // namespace zelk

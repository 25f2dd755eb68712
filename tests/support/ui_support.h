// Test helpers for the menu-bar front end: a call log, recorders standing in for the panel
// window and for what only macOS's AppKit has (the status item with its button, the
// activation policy), role functions that record their calls, and, for the tests under a
// display, the process's one X display and NSApplication, a run of the event loop until the
// test stops it, real clicks from a background xdotool, and screenshots kept under the
// build folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/thread_annotations.h"
#include "objc/objc_types.h"
#include "ui/mac_ui.h"
#include "ui/panel_window.h"
#include "ui/roles.h"
#include "ui/shell.h"

namespace zelk::testing {

// Calls recorded in order, from any thread.
class CallLog {
 public:
  void add(std::string call) EXCLUDES(mu_);
  std::vector<std::string> take() EXCLUDES(mu_);  // the calls so far, leaving none
  std::vector<std::string> all() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::vector<std::string> calls_ GUARDED_BY(mu_);
};

// The panel window's stand-in: "openWindow <url>", "zoom <tag>", "syncColor".
class RecordingWindow : public PanelWindow {
 public:
  explicit RecordingWindow(CallLog& log) : log_(log) {}
  void openWindow(const std::string& url) override { log_.add("openWindow " + url); }
  bool isOpen() override { return false; }
  void syncColor() override { log_.add("syncColor"); }
  void zoom(NSInteger tag) override { log_.add("zoom " + std::to_string(tag)); }

 private:
  CallLog& log_;
};

// The status item and its button as run-time objects logging "statusItem", "setMenu",
// "setImage <name>" (the name under which `ui` keeps the image) and "setToolTip <text>";
// "policy <n>" for the activation policy. With `showMenu`, the menu attached to the status
// item becomes the application's main menu, which GNUstep shows on the screen.
class RecordingShell : public Shell {
 public:
  RecordingShell(CallLog& log, bool showMenu);
  ~RecordingShell() override;
  id statusItem() override;
  void setActivationPolicy(id nsApp, NSInteger policy) override;
  // None: tests hand notifications to the callback object themselves.
  id notificationCenter() override { return nil; }
  // The icons' names come from here; set once the macUI exists.
  const macUI* ui = nullptr;
  CallLog& log;
  const bool showMenu;
  id nsApp = nil;

 private:
  id item_ = nil, button_ = nil;
};

// Roles that log their calls ("uninstallMac", "setAutostart true", "listenShow", ...) and
// succeed; autostartOn answers the last setAutostart.
Roles recordingRoles(CallLog& log);

// An object of a run-time class answering only the messages it is given, each logged with
// its argument's text ("terminate: nil", "activateIgnoringOtherApps: true"); one without an
// argument answers nil ("delegate"). "activateIgnoringOtherApps:" also reaches the real
// application.
id recordingObject(CallLog& log, const std::vector<std::string>& selectors);

// The process's display (800 by 600) and NSApplication, made at the first call; GNUstep
// allows one of each per process. The display stops at the end of the process.
struct Screen {
  std::string display;
  id nsApp = nil;
  int width = 800, height = 600;
};
Screen& screen();

// Runs the event loop until stopApp(); `start` runs in its first turn, on the main thread.
// A loop that is still running after a minute is stopped, and that fails the test.
void runLoop(macUI& ui, std::function<void()> start);
// Ends the running event loop after the current event. Main thread.
void stopApp();

// Rectangles below are in screen pixels from the top-left.
//
// Clicks the first mouse button in the middle of `r` from a background xdotool, not waiting
// for it; the loop keeps running meanwhile. The button goes up once the pressed item's
// tracking loop runs (inside runLoop). Joined by joinClicks.
void clickAt(nsRect r);
void joinClicks();

// Waits until the screen shows something other than black in `r` (a window drawn there);
// false when nothing comes within 30 s. Any thread but the main one, while the loop runs.
bool waitDrawn(nsRect r);

// Where the item at `index` of a menu on the screen is. Main thread.
nsRect menuItemRect(id menu, NSInteger index);
// The modal window's texts (its text fields, in view order), where its button titled
// `button` is and, when asked, where the window is and its buttons' titles (in view order,
// the default one, which answers Return, followed by " ⏎"); false while no modal window
// with that button is up and key. Main thread.
bool modalButton(const std::string& button, nsRect* rect, std::vector<std::string>* texts,
                 nsRect* window = nullptr, std::vector<std::string>* buttons = nullptr);
// Answers the next modal dialog: once it is up, fills `texts` and `buttons` (when given) with
// the dialog's texts and buttons as modalButton reads them, sets `up` (when given) and clicks
// `button`. The watch runs in the dialog's own loop. Main thread, before the dialog comes.
void expectDialog(const std::string& button, std::vector<std::string>* texts = nullptr,
                  Event* up = nullptr, std::vector<std::string>* buttons = nullptr);

// Writes a JPEG of the whole screen to `name` in the build folder's "test-artifacts".
void screenshot(const std::string& name);

}  // namespace zelk::testing

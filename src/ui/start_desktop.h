// The desktop front end: what a start without -headless is for (removal, crash watching, a
// second copy, the installation, or the menu-bar application), in a fixed order, and the
// menu-bar run itself. Runs on the process's main thread, which it keeps for AppKit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/app.h"
#include "base/error.h"
#include "ui/mac_ui.h"
#include "ui/roles.h"
#include "ui/shell.h"

namespace zelk {

// The options of the command line that decide a desktop start.
struct DesktopStart {
  bool tray = false;       // no window opens by itself
  bool uninstall = false;  // the remover
  bool install = false;    // install without asking
  bool updated = false;    // started by an update: wait for the old copy's lock
  int64_t watch = 0;       // the crash watcher of this process
};

// Loads Cocoa (failing with the loader's error) and WebKit (a failure sets noWeb), gets the
// shared NSApplication, sets the accessory policy, finishes launching, and makes and
// publishes the macUI with its panel window (the browser in its place without WebKit); the App's
// quit after an update goes through it from then on.
Result<std::unique_ptr<macUI>> startCocoa(App& app, const Roles& roles,
                                          std::unique_ptr<Shell> shell);

// The menu-bar application from its context on: the App's callbacks, the callback object
// and the menus, the App's run, the ticker, the window's first opening, then the event loop
// until it ends. Returns the exit status: 1 when the callback class cannot be registered
// ("меню: <error>" on standard error), else 0.
int runMenuBar(macUI& ui, const DesktopStart& start);

// The stages of a desktop start, replaceable by tests.
struct DesktopSteps {
  Roles roles;
  std::function<Result<std::unique_ptr<macUI>>(App&, const Roles&)> startCocoa =
      [](App& app, const Roles& roles) { return zelk::startCocoa(app, roles, appKitShell()); };
  std::function<int(macUI&, const DesktopStart&)> runMenuBar = zelk::runMenuBar;
};

// Takes this start's role and returns the exit status when the process is to end: 1 when
// Cocoa cannot be loaded ("Cocoa: <error>" on standard error) or the menu-bar run says so,
// else 0. A role function's failure is written on standard error as one line.
int runDesktop(App& app, const DesktopStart& start, const DesktopSteps& steps = {});

}  // namespace zelk

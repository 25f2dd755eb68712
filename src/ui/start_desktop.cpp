#include "ui/start_desktop.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/front_end.h"
#include "base/version.h"
#include "objc/runtime.h"
#include "platform/app_paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "protocol/latest.h"
#include "ui/web_kit.h"
#include "ui/web_window.h"
#include "update/update.h"

namespace zelk {
namespace {

void report(const Result<void>& r) {
  if (!r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
}

// The second copy and the installer end this way: the role's work done, the quit a second
// later.
int endAfter(macUI& ui) {
  ui.roles.quitAfter(ui, ui.app.timings());
  return 0;
}

}  // namespace

Result<std::unique_ptr<macUI>> startCocoa(App& app, const Roles& roles,
                                          std::unique_ptr<Shell> shell) {
  if (auto cocoa = loadFramework(kCocoaFramework); !cocoa) return Fail(cocoa.error());
  bool web = loadFramework(kWebKitFramework).has_value();
  AutoreleasePool pool;
  id nsApp = nil;
  try {
    nsApp = send<id>(cls("NSApplication"), "sharedApplication");
  } catch (...) {
    // GNUstep raises when it cannot reach a display.
  }
  if (nsApp == nil) return Fail("нет приложения AppKit");
  shell->setActivationPolicy(nsApp, 1);
  send<void>(nsApp, "finishLaunching");
  auto ui = std::make_unique<macUI>(app, nsApp, roles, std::move(shell));
  auto window = std::make_unique<WebWindow>(*ui, web ? systemWebKit() : nullptr);
  ui->noWeb = !window->webKit;
  ui->webWindow = window.get();
  ui->window = std::move(window);
  ui->publish();
  macUI* raw = ui.get();
  app.quitAfterUpdate = [raw] { raw->later([raw] { raw->quit(); }); };
  return ui;
}

int runMenuBar(macUI& ui, const DesktopStart& start) {
  App& app = ui.app;
  auto ctx = Context::WithCancel(Context::Background());
  PanelWindow* window = ui.window.get();
  app.openURL = [window](const std::string& url) { window->openWindow(url); };
  app.windowOpen = [window] { return window->isOpen(); };
  app.onChange = [&ui] { ui.later([&ui] { ui.refresh(); }); };
  app.notify = [&ui](const Notice& n) { ui.notify(n); };

  if (auto made = ui.makeTarget(); !made) {
    std::fprintf(stderr, "меню: %s\n", made.error().Text().c_str());
    return 1;
  }
  ui.build();

  ui.runCtx = ctx;
  ui.tasks.Go([&app, ctx] { app.Run(ctx); });
  Duration tick = app.timings().statusTick;
  ui.tasks.Go([&ui, ctx, window, tick] {
    while (!ctx->Sleep(tick)) {
      ui.later([&ui, window] {
        ui.refresh();
        window->syncColor();
      });
    }
  });
  if (!start.tray && !app.config().Token().empty()) {
    std::shared_ptr<Event> greeted = app.diagDone;
    Duration limit = app.timings().windowWait;
    ui.tasks.Go([ctx, greeted, window, limit] {
      if (WaitFirst({ctx.get(), greeted.get()}, limit) != 0) window->openWindow("");
    });
  }

  send<void>(ui.nsApp, "run");
  // A quit ends the process inside "run" (applicationWillTerminate: ends the run there); a
  // "run" that returns was stopped.
  ui.endRun();
  return 0;
}

void macUI::endRun() {
  if (!runCtx) return;
  endFrontEnd(std::exchange(runCtx, nullptr), tasks, app.timings().quitWait);
}

int runDesktop(App& app, const DesktopStart& start, const DesktopSteps& steps) {
  const Roles& roles = steps.roles;
  if (start.uninstall) {
    roles.uninstallMac();
    return 0;
  }
  if (start.watch > 0) {
    roles.watchCrash(app, start.watch);
    return 0;
  }
  roles.logStderr();

  auto made = steps.startCocoa(app, roles);
  if (!made) {
    std::fprintf(stderr, "Cocoa: %s\n", made.error().Text().c_str());
    return 1;
  }
  macUI& ui = **made;

  if (runningInstalled()) {
    // The removal of replaced bundles is the App's run's own (App::Run).
    if (!roles.singleInstance(start.updated, app.timings())) {
      roles.showRunning(ui, "", app.timings());
      return endAfter(ui);
    }
    // The previous run of this version stopped while opening its window: the browser
    // stands in for it this time.
    std::string step = roles.lastStep();
    if (step.starts_with(std::string(version) + " ")) ui.noWeb = true;
    app.diag = [collect = roles.collectDiag, step] { return collect(step); };
    app.diagDone = std::make_shared<Event>();
    return steps.runMenuBar(ui, start);
  }

  std::string installed = roles.installedVersion();
  if (installed.empty() || newer(version, installed)) {
    roles.install(ui, start.install, app.timings());
    return endAfter(ui);
  }
  auto opened = RunProcess(Context::Background(), {.argv = {platform().open, installedBundle()}});
  if (!opened) report(Fail(opened.error()));
  roles.showRunning(ui, "", app.timings());
  return endAfter(ui);
}

}  // namespace zelk

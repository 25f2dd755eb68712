#include "tray/tray_start_linux.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>

#include "diag/diag.h"
#include "tray/tray_ui_linux.h"
#include "update/instance.h"
#include "update/xdg_autostart.h"

namespace zelk {
namespace {

GDBusConnection* sessionBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "D-Bus: %s\n", error->message);
    g_error_free(error);
  }
  return bus;
}

int runIcon(TrayUI& ui, const TrayStart& start) {
  App& app = ui.app;
  auto ctx = Context::WithCancel(Context::Background());
  app.openURL = [&ui](const std::string& url) { ui.openPanel(url); };
  app.windowOpen = [&ui] { return ui.windowOpen(); };
  app.onChange = [&ui] { ui.later([&ui] { ui.refresh(); }); };
  app.notify = [&ui](const Notice& n) { ui.notify(n); };
  app.diag = [] { return collectDiag(""); };
  app.diagDone = std::make_shared<Event>();
  ui.build();

  ui.runCtx = ctx;
  ui.tasks.Go([&app, ctx] { app.Run(ctx); });
  Duration tick = app.timings().statusTick;
  ui.tasks.Go([&ui, ctx, tick] {
    while (!ctx->Sleep(tick)) ui.later([&ui] { ui.refresh(); });
  });
  if (!start.tray && !app.config().Token().empty()) {
    std::shared_ptr<Event> greeted = app.diagDone;
    Duration limit = app.timings().windowWait;
    ui.tasks.Go([ctx, greeted, limit, &ui] {
      if (WaitFirst({ctx.get(), greeted.get()}, limit) != 0) ui.openPanel(ui.app.PanelURL(""));
    });
  }
  // The session's end (SIGTERM) and Ctrl-C end the run as the menu's quit does.
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer raw) -> gboolean {
          static_cast<TrayUI*>(raw)->quit();
          return G_SOURCE_CONTINUE;
        },
        &ui);
  }
  gtk_main();
  ui.endRun();
  return 0;
}

}  // namespace

int runTray(App& app, const TrayStart& start) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("GTK: нет дисплея; без него запустите zelk -headless\n", stderr);
    return 1;
  }
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr) return 1;
  TrayUI ui(app, bus, start.executable);
  g_object_unref(bus);

  if (start.uninstall) {
    (void)setXdgAutostart(false, start.executable);
    stopRunning(ui, app.timings());
    return 0;
  }
  logStderr();
  if (!singleInstance(start.updated, app.timings())) {
    showRunning(ui, "", app.timings());
    quitAfter(ui, app.timings());
    return 0;
  }
  return runIcon(ui, start);
}

}  // namespace zelk

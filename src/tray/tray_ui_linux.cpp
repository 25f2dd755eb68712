#include "tray/tray_ui_linux.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/front_end.h"
#include "menu/menu_model.h"
#include "platform/app_paths.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "tray/dialog_linux.h"
#include "update/instance.h"
#include "update/xdg_autostart.h"

namespace zelk {
namespace {

constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
constexpr char kOpenAction[] = "default";

gboolean runQueued(gpointer fn) {
  (*static_cast<std::function<void()>*>(fn))();
  return G_SOURCE_REMOVE;
}
void dropQueued(gpointer fn) { delete static_cast<std::function<void()>*>(fn); }

}  // namespace

TrayUI::TrayUI(App& app, GDBusConnection* bus, std::string executable)
    : app(app),
      bus(G_DBUS_CONNECTION(g_object_ref(bus))),
      executable(std::move(executable)),
      mainThread_(std::this_thread::get_id()) {}

TrayUI::~TrayUI() {
  if (noteSub_ != 0) g_dbus_connection_signal_unsubscribe(bus, noteSub_);
  if (actionSub_ != 0) g_dbus_connection_signal_unsubscribe(bus, actionSub_);
  window_.reset();
  menu_.reset();
  notifier_.reset();
  xembed_.reset();
  g_object_unref(bus);
}

void TrayUI::onMain(std::function<void()> fn, bool wait) {
  if (std::this_thread::get_id() == mainThread_) {
    fn();
    return;
  }
  if (!wait) {
    later(std::move(fn));
    return;
  }
  Event done;
  later([&] {
    fn();
    done.Set();
  });
  done.Wait();
}

void TrayUI::later(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &runQueued, new std::function<void()>(std::move(fn)),
                  &dropQueued);
}

void TrayUI::build() {
  for (const char* name : {"off", "on", "busy"}) icons_[name] = trayIcon(name);
  menu_ = std::make_unique<TrayMenu>(initialMenu(Desk::kLinux), [this](int tag) { click(tag); });
  // The menu's server exports itself once its bus lookup has come back through the main loop;
  // the bus is connected already, so that is work pending now. A bar that reads the menu as
  // soon as the item registers finds it there.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  xembed_ = std::make_unique<XembedIcon>([this](int tag) { click(tag); });
  notifier_ = std::make_unique<StatusNotifier>(
      bus, TrayMenu::kPath, [this] { click(kTagOpen); },
      [this](bool hosted) { xembed_->setShown(!hosted); });
  listenShow(
      *this, [this](const std::string& section) { openPanel(app.PanelURL(section)); },
      [this] { quit(); });
  actionSub_ = g_dbus_connection_signal_subscribe(
      bus, nullptr, kNotifications, "ActionInvoked", kNotificationsPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &onNoticeAction, this, nullptr);
  refresh();
}

void TrayUI::refresh() {
  if (!notifier_) return;
  MenuView view = menuView(Desk::kLinux, app.Status(), xdgAutostartOn());
  if (view.changeKey == shown_) return;
  shown_ = view.changeKey;
  notifier_->setIcon(icons_[view.image]);
  size_t cut = view.toolTip.find('\n');
  notifier_->setToolTip(view.toolTip.substr(0, cut),
                        cut == std::string::npos ? "" : view.toolTip.substr(cut + 1));
  menu_->apply(view.items);
  xembed_->apply(view, icons_[view.image]);
}

void TrayUI::click(int tag) {
  switch (tag) {
    case kTagOpen:
      openPanel(app.PanelURL(""));
      break;
    case kTagAccess:
      toggleAccess();
      break;
    case kTagAutostart:
      // A failed change shows in the checkmark of the next refresh.
      (void)setXdgAutostart(!xdgAutostartOn(), executable);
      shown_.clear();
      refresh();
      break;
    case kTagJournal:
      openOutside(app.journal().Path());
      break;
    case kTagRepair:
      app.Repair();
      break;
    case kTagQuit:
      quit();
      break;
    case kTagRemove:
      if (Dialog ask = removalQuestion(Desk::kLinux);
          alert(ask.title, ask.text, ask.buttons) == 0) {
        (void)setXdgAutostart(false, executable);
        quit();
      }
      break;
    default:
      break;
  }
}

int TrayUI::alert(const std::string& title, const std::string& text,
                  const std::vector<std::string>& buttons) {
  int answer = static_cast<int>(buttons.size()) - 1;
  onMain([&] { answer = gtkAlert(title, text, buttons); }, true);
  return answer;
}

void TrayUI::toggleAccess() {
  Config& cfg = app.config();
  if (cfg.Access()) {
    app.SetAccess(false, accessDetail(Desk::kLinux));
    return;
  }
  if (!cfg.Asked()) {
    if (Dialog ask = accessQuestion(Desk::kLinux); alert(ask.title, ask.text, ask.buttons) != 0) {
      shown_.clear();
      refresh();
      return;
    }
    cfg.SetAsked(true);  // saved with the switch
  }
  app.SetAccess(true, accessDetail(Desk::kLinux));
}

void TrayUI::quit() { gtk_main_quit(); }

void TrayUI::openPanel(const std::string& url) {
  onMain(
      [this, url] {
        if (!window_) {
          window_ = std::make_unique<LinuxPanelWindow>(WindowHost{
              .base = [this] { return app.PanelURL(""); },
              .server = [this] { return app.config().Server(); },
              .outside = [this](const std::string& u) { openOutside(u); },
              .alert =
                  [this](const std::string& title, const std::string& text,
                         const std::vector<std::string>& buttons) {
                    return alert(title, text, buttons);
                  },
              .journal =
                  [this](const std::string& what, const std::string& detail) {
                    app.journal().Add("панель", what, detail);
                  },
              .shown =
                  [this](bool open) {
                    windowOpen_.store(open, std::memory_order_release);
                    // An automatic update may have waited for the window.
                    if (!open) app.kickUpdate();
                  },
              .geometryFile = joinPath(dataDir(), "window.geometry"),
              .downloads = xdgDownloadsDir(),
          });
        }
        window_->open(url);
      },
      false);
}

void TrayUI::openOutside(const std::string& url) {
  (void)LaunchProcess({.argv = {platform().xdgOpen, url}}, Duration::zero());
}

void TrayUI::notify(const Notice& notice) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kOpenAction);
  g_variant_builder_add(&actions, "s", "Открыть панель");
  // Held across the call: the service's ActionInvoked may come right behind its answer, and
  // its handler waits here until the id is known. A service that does not answer holds the
  // handler at most for the call's time limit.
  MutexLock l(mu_);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kNotifications, kNotificationsPath, kNotifications, "Notify",
      g_variant_new("(susssasa{sv}i)", "ZELK", 0u, "", notice.Title.c_str(), notice.Body.c_str(),
                    &actions, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    app.journal().Add("панель", "уведомление не показано", error->message);
    g_error_free(error);
    return;
  }
  uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  notices_[id] = notice.Hash;
}

void TrayUI::onNoticeAction(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* params, gpointer raw) {
  auto* self = static_cast<TrayUI*>(raw);
  uint32_t id = 0;
  const char* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  std::optional<std::string> section;
  {
    MutexLock l(self->mu_);
    auto found = self->notices_.find(id);
    if (found == self->notices_.end()) return;
    section = found->second;
  }
  if (std::string_view(action) == kOpenAction) self->openPanel(self->app.PanelURL(*section));
}

void TrayUI::Post(const std::string& name, const std::optional<std::string>& object) {
  g_dbus_connection_emit_signal(
      bus, nullptr, kNotePath, kNoteInterface, "Note",
      g_variant_new("(sbs)", name.c_str(), object.has_value(), object.value_or("").c_str()),
      nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void TrayUI::Listen(const std::string& name, NoteHandler handler) {
  notes_[name] = std::move(handler);
  if (noteSub_ != 0) return;
  noteSub_ =
      g_dbus_connection_signal_subscribe(bus, nullptr, kNoteInterface, "Note", kNotePath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &onNote, this, nullptr);
}

void TrayUI::onNote(GDBusConnection*, const char*, const char*, const char*, const char*,
                    GVariant* params, gpointer raw) {
  auto* self = static_cast<TrayUI*>(raw);
  const char* name = nullptr;
  gboolean has = FALSE;
  const char* object = nullptr;
  g_variant_get(params, "(&sb&s)", &name, &has, &object);
  auto found = self->notes_.find(name);
  if (found == self->notes_.end()) return;
  found->second(has ? std::optional<std::string>(object) : std::nullopt);
}

void TrayUI::TerminateAfter(Duration delay) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  g_timeout_add(
      static_cast<guint>(ms),
      [](gpointer) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void TrayUI::RunLoop() { gtk_main(); }

void TrayUI::endRun() {
  if (!runCtx) return;
  endFrontEnd(std::exchange(runCtx, nullptr), tasks, app.timings().quitWait);
}

}  // namespace zelk

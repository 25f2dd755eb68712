// The icon application of a Linux desktop: one per process, made by the tray's start-up and
// living as long as the process. It shows the App's state in a status notifier item with
// the menu model's menu (in an XEmbed tray icon while no status notifier host runs), carries out
// the menu's commands with GTK dialogs, shows the panel's notices through the desktop's
// notification service, and is the DesktopUI of the single running copy: the requests between
// copies travel as signals on the session bus.
//
// Threads: `app`, `bus` and the main thread's id are fixed at construction and only read
// afterwards. The GTK, GDBus-export, menu and window objects belong to the main thread, which
// runs GTK's main loop; onMain, later, alert, notify, openPanel, windowOpen, Post and the App's
// callbacks may be called from any task. `notices` is guarded by `mu`.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "protocol/notice.h"
#include "tray/panel_window_linux.h"
#include "tray/status_notifier_linux.h"
#include "tray/tray_icons_linux.h"
#include "tray/tray_menu_linux.h"
#include "tray/xembed_icon_linux.h"
#include "update/desktop_ui.h"

namespace zelk {

// The bus interface of the requests between copies: the signal "Note" with the request's
// name (kShowNote, kQuitNote), whether it has an object, and the object.
inline constexpr char kNotePath[] = "/app/zelk/Instance";
inline constexpr char kNoteInterface[] = "app.zelk.Instance";

class TrayUI : public DesktopUI {
 public:
  // `executable` is what the autostart entry starts. `bus` is the session bus.
  TrayUI(App& app, GDBusConnection* bus, std::string executable);
  ~TrayUI() override;
  TrayUI(const TrayUI&) = delete;
  TrayUI& operator=(const TrayUI&) = delete;

  // Runs `fn` on the main thread: at once when called there; otherwise queued, and with
  // `wait` this returns only after `fn` ran. later always queues.
  void onMain(std::function<void()> fn, bool wait);
  void later(std::function<void()> fn);

  // The icon, its menu, the listener of other copies and of the notices' actions. Main
  // thread.
  void build();
  // Brings icon, tool-tip and menu in line with App.Status(); nothing when the change key is
  // the last applied one. Main thread.
  void refresh();
  // The action of the menu item with `tag`. Main thread.
  void click(int tag);
  // A modal GTK dialog; the index of the chosen button, the last one's when it was closed.
  // Any task.
  int alert(const std::string& title, const std::string& text,
            const std::vector<std::string>& buttons);
  void toggleAccess();
  // Ends the main loop. Main thread.
  void quit();
  // The notice as a desktop notification whose action opens the panel at its section; a
  // failure is journaled. Any task.
  void notify(const Notice& notice);
  // Shows the panel at `url` ("" for its base address) in the panel window. Any task.
  void openPanel(const std::string& url);
  // Whether the panel window is open. Any task.
  bool windowOpen() const { return windowOpen_.load(std::memory_order_acquire); }
  // Hands `url` to the default browser (xdg-open), not waiting. Any task.
  void openOutside(const std::string& url);
  // Cancels `runCtx` and gives the front end's tasks quitWait to end. Main thread.
  void endRun();

  // DesktopUI.
  int Alert(const std::string& title, const std::string& text,
            const std::vector<std::string>& buttons) override {
    return alert(title, text, buttons);
  }
  void Post(const std::string& name, const std::optional<std::string>& object) override;
  void Listen(const std::string& name, NoteHandler handler) override;
  void TerminateAfter(Duration delay) override;
  void RunLoop() override;

  App& app;
  GDBusConnection* const bus;
  const std::string executable;
  ContextPtr runCtx;
  TaskGroup tasks;

 private:
  static void onNote(GDBusConnection*, const char*, const char*, const char*, const char*,
                     GVariant* params, gpointer self);
  static void onNoticeAction(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* params, gpointer self);

  const std::thread::id mainThread_;
  // Main thread only.
  std::unique_ptr<StatusNotifier> notifier_;
  std::unique_ptr<TrayMenu> menu_;
  std::unique_ptr<XembedIcon> xembed_;        // shown while no status notifier host runs
  std::unique_ptr<LinuxPanelWindow> window_;  // made at the first opening
  std::map<std::string, TrayIcon> icons_;
  std::string shown_;
  std::map<std::string, NoteHandler> notes_;
  guint noteSub_ = 0, actionSub_ = 0;

  std::atomic<bool> windowOpen_{false};
  Mutex mu_;
  std::map<uint32_t, std::string> notices_ GUARDED_BY(mu_);  // notification id: its section
};

}  // namespace zelk

// The menu-bar application object: one per desktop process, made by the desktop start-up and
// living as long as the process. It owns the status item and its menu, the main menu, the
// program's callback object ("ZELKMenuTarget") and the queue through which any task gets
// work done on the main thread.
//
// Threads: `app`, `nsApp`, `target`, `noWeb`, `roles`, `shell`, `window` and `webWindow` are set
// during start-up before any other task exists and only read afterwards, from any task. `queue` is
// guarded by `mu`, held only to append to or take the queue, never while queued work runs.
// Everything else, and every AppKit call, belongs to the main thread; onMain, later, alert
// and notify may be called from any task.
//
// It is also the DesktopUI the installation and the single running copy use: its dialogs
// are `alert`, the notifications between copies go through the default distributed
// notification center with `target` observing ("show:" and "quitNote:"), and the delayed end
// is "terminate:" performed after a delay.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "objc/objc_types.h"
#include "protocol/notice.h"
#include "ui/panel_window.h"
#include "ui/roles.h"
#include "ui/shell.h"
#include "update/desktop_ui.h"

namespace zelk {

class WebWindow;

class macUI : public DesktopUI {
 public:
  macUI(App& app, id nsApp, Roles roles, std::unique_ptr<Shell> shell);
  ~macUI() override;
  macUI(const macUI&) = delete;
  macUI& operator=(const macUI&) = delete;

  // The process's menu-bar object, which the callback object's methods and the quit after
  // an update reach; none before publish().
  static macUI* published();
  void publish();

  // Main-thread queue. onMain runs `fn` on the main thread: at once when called there (also
  // without `wait`); otherwise queued, and with `wait` it returns only after `fn` ran.
  // later queues `fn` and returns at once, even on the main thread: `fn` runs in a later
  // turn of the event loop, never inside the call. drain (the "drain:" method) runs what was
  // queued, in order.
  void onMain(std::function<void()> fn, bool wait) EXCLUDES(mu);
  void later(std::function<void()> fn) EXCLUDES(mu);
  void drain() EXCLUDES(mu);

  // Registers "ZELKMenuTarget" (once per process), makes `target` and makes it the
  // application's delegate. Fails with the registration's error.
  Result<void> makeTarget();

  // The status item and menu: build makes them (after makeTarget), and the main menu and the
  // listener of other copies first; refresh brings them in line with App.Status(); click is
  // the action of every item by its tag. Main thread.
  void build();
  void refresh();
  void click(NSInteger tag);
  // A modal dialog with `buttons` in order; the index of the chosen one (0 for the first).
  // Any task: it runs on the main thread and the caller waits.
  int alert(const std::string& title, const std::string& text,
            const std::vector<std::string>& buttons);
  // The access switch from the menu, asking the first time it is switched on. Main thread.
  void toggleAccess();
  // The manual update check with its dialogs. On a task of its own, never the main thread.
  void checkUpdate();
  // Ends the application ("terminate:"). Main thread.
  void quit();
  // Shows a notice of the panel as a system notification; a failure is journaled. Any task.
  void notify(const Notice& notice);
  // The application's menu bar, built once. Main thread.
  void mainMenu();
  // The end of the menu-bar run, once: cancels `runCtx` and gives the front end's tasks (the
  // App's run with its link among them) up to quitWait to end; those still running then are
  // named on standard error and left. AppKit's "terminate:" ends the process as soon as
  // applicationWillTerminate: returns, so that calls this, and so does the run when "run"
  // returns. Nothing outside a menu-bar run. Main thread.
  void endRun();

  // DesktopUI. Listen observes only the two notifications between copies (kShowNote,
  // kQuitNote); noted is where the callback object's "show:" and "quitNote:" deliver them.
  int Alert(const std::string& title, const std::string& text,
            const std::vector<std::string>& buttons) override {
    return alert(title, text, buttons);
  }
  void Post(const std::string& name, const std::optional<std::string>& object) override;
  void Listen(const std::string& name, NoteHandler handler) override;
  void TerminateAfter(Duration delay) override;
  void RunLoop() override;
  void noted(id notification);
  // Observes the requests of other copies (the listenShow role): a show request opens the
  // window at the panel's address with its section, a quit request quits. Main thread.
  void listenOthers();

  App& app;
  const id nsApp;
  id target = nil;
  bool noWeb = false;
  const Roles roles;
  const std::unique_ptr<Shell> shell;
  std::unique_ptr<PanelWindow> window;
  // The window itself when `window` is one; the callback object's methods reach it here.
  WebWindow* webWindow = nullptr;

  // Main thread only.
  id statusItem = nil;
  id statusMenu = nil;
  id button = nil;                           // the status item's button; nil until build ran
  std::map<NSInteger, id> items;             // the status menu's items by tag
  std::map<std::string, id> icons;           // "off", "on", "busy"
  std::string shown;                         // the change key refresh applied last
  NSInteger policy = 1;                      // the activation policy set last
  std::map<std::string, NoteHandler> notes;  // the observed notifications by name

  Mutex mu;
  std::vector<std::function<void()>> queue GUARDED_BY(mu);

  // The menu-bar run's context, set before its tasks start; none outside the run. Main
  // thread.
  ContextPtr runCtx;
  // Tasks the front end starts: the App's run, the ticker, the window's first opening,
  // update checks.
  TaskGroup tasks;

 private:
  // Wakes the main thread for a drain.
  void post();
};

}  // namespace zelk

// The status item and its menu, the menu's commands, the dialogs and the notifications.
#include <cstdio>

#include "menu/menu_model.h"
#include "objc/runtime.h"
#include "platform/jxa.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "ui/mac_ui.h"
#include "menu/status_images.h"

namespace zelk {
namespace {

// The notice's title and body travel as arguments, never inside the script.
constexpr char kNotifyScript[] = R"(// zelk:notify
function run(argv) {
  var app = Application.currentApplication();
  app.includeStandardAdditions = true;
  app.displayNotification(argv[1], {withTitle: argv[0]});
})";

}  // namespace

void macUI::build() {
  AutoreleasePool pool;
  mainMenu();
  listenOthers();

  for (const char* name : {"off", "on", "busy"}) icons[name] = nsImage(statusImage(name));

  statusItem = shell->statusItem();
  button = send<id>(statusItem, "button");
  send<void>(button, "setImage:", icons["off"]);

  statusMenu = send<id>(send<id>(cls("NSMenu"), "alloc"), "initWithTitle:", nsString("ZELK"));
  send<void>(statusMenu, "setAutoenablesItems:", NO);
  for (const MenuItem& row : initialMenu(Desk::kMac)) {
    if (row.tag == 0) {
      send<void>(statusMenu, "addItem:", send<id>(cls("NSMenuItem"), "separatorItem"));
      continue;
    }
    id item = send<id>(send<id>(cls("NSMenuItem"), "alloc"),
                       "initWithTitle:action:keyEquivalent:", nsString(row.title), sel("click:"),
                       nsString(row.key));
    send<void>(item, "setTarget:", target);
    send<void>(item, "setTag:", NSInteger{row.tag});
    send<void>(statusMenu, "addItem:", item);
    items[row.tag] = item;
    if (!row.enabled) send<void>(item, "setEnabled:", NO);
  }
  send<void>(statusItem, "setMenu:", statusMenu);
  refresh();
}

void macUI::refresh() {
  if (button == nil) return;
  MenuView view = menuView(Desk::kMac, app.Status(), roles.autostartOn());
  if (view.changeKey == shown) return;
  shown = view.changeKey;

  AutoreleasePool pool;
  send<void>(button, "setImage:", icons[view.image]);
  send<void>(button, "setToolTip:", nsString(view.toolTip));
  for (const MenuItem& row : view.items) {
    if (row.tag == 0) continue;
    id item = items[row.tag];
    send<void>(item, "setTitle:", nsString(row.title));
    send<void>(item, "setEnabled:", static_cast<BOOL>(row.enabled));
    if (row.checked) send<void>(item, "setState:", NSInteger{*row.checked});
  }
}

void macUI::click(NSInteger tag) {
  switch (tag) {
    case kTagOpen:
      window->openWindow("");
      break;
    case kTagAccess:
      toggleAccess();
      break;
    case kTagAutostart:
      // A failed change shows in the checkmark of the next refresh.
      (void)roles.setAutostart(!roles.autostartOn());
      shown.clear();
      refresh();
      break;
    case kTagAutoUpdate:
      app.SetAutoUpdate(app.config().NoUpdate());
      break;
    case kTagUpdate:
      tasks.Go([this] { checkUpdate(); });
      break;
    case kTagJournal:
      // The journal opens in the default text editor; a failure is not reported.
      (void)RunProcess(Context::Background(),
                       {.argv = {platform().open, "-t", app.journal().Path()}});
      break;
    case kTagRepair:
      app.Repair();
      break;
    case kTagQuit:
      quit();
      break;
    case kTagRemove:
      if (Dialog ask = removalQuestion(Desk::kMac); alert(ask.title, ask.text, ask.buttons) == 0) {
        roles.uninstallMac();
        quit();
      }
      break;
    case 20:
    case 21:
    case 22:
      window->zoom(tag);
      break;
    default:
      break;
  }
}

// Shows a modal dialog and gives the index of the pressed button in the order of buttons. Callers
// test for 0, so put the agreeing button first.
int macUI::alert(const std::string& title, const std::string& text,
                 const std::vector<std::string>& buttons) {
  NSInteger answer = 0;
  // The block refers to this call's locals and parameters and answer is read right after it, so it
  // must have finished before onMain returns; the final true asks for that.
  onMain(
      [&] {
        AutoreleasePool pool;
        send<void>(nsApp, "activateIgnoringOtherApps:", YES);
        id dialog = make("NSAlert");
        send<void>(dialog, "setMessageText:", nsString(title));
        send<void>(dialog, "setInformativeText:", nsString(text));
        for (const auto& b : buttons) send<id>(dialog, "addButtonWithTitle:", nsString(b));
        answer = send<NSInteger>(dialog, "runModal");
        send<void>(dialog, "release");
      },
      true);
  // The second button answers 1001 and gives 1. If no dialog ran, answer stays 0 and the result is
  // -1000, which no caller takes for consent.
  return static_cast<int>(answer - 1000);  // the first button answers 1000
}

void macUI::toggleAccess() {
  Config& cfg = app.config();
  if (cfg.Access()) {
    app.SetAccess(false, accessDetail(Desk::kMac));
    return;
  }
  if (!cfg.Asked()) {
    if (Dialog ask = accessQuestion(Desk::kMac); alert(ask.title, ask.text, ask.buttons) != 0) {
      refresh();
      return;
    }
    cfg.SetAsked(true);  // saved with the switch
  }
  app.SetAccess(true, accessDetail(Desk::kMac));
}

void macUI::checkUpdate() {
  auto confirm = [this](const std::string& v) {
    Dialog ask = updateQuestion(v);
    return alert(ask.title, ask.text, ask.buttons) == 0;
  };
  Result<std::string> checked = app.CheckUpdate(Context::Background(), confirm);
  if (!checked) {
    alert("Обновить не получилось", checked.error().Text(), {"OK"});
  } else if (!checked->empty()) {
    alert("ZELK", *checked, {"OK"});
  }
}

// AppKit tells the delegate before the process ends, which brings willTerminate its turn to clear
// the window's step record.
void macUI::quit() { send<void>(nsApp, "terminate:", nil); }

void macUI::notify(const Notice& notice) {
  auto ran = jxa(Context::Background(), kNotifyScript, {notice.Title, notice.Body});
  // A failed notification goes to the journal and not to a dialog, so it never interrupts the
  // user.
  if (!ran) app.journal().Add("панель", "уведомление не показано", ran.error().Text());
}

}  // namespace zelk

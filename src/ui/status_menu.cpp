// The status item and its menu, the menu's commands, the dialogs and the notifications.
#include <cstdio>

#include "base/version.h"
#include "objc/runtime.h"
#include "platform/jxa.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "ui/mac_ui.h"
#include "ui/status_images.h"

namespace zelk {
namespace {

constexpr char kAccessDetail[] = "пункт в строке меню";

constexpr char kAskTitle[] = "Включить доступ агентам к этому Mac?";
constexpr char kAskText[] =
    "Агенты в чатах ZELK (ваших и админов панели) смогут от вашего имени запускать команды, "
    "читать и менять файлы, делать снимки экрана, нажимать и печатать.\n\n"
    "Для экрана и клавиатуры macOS спросит разрешения «Запись экрана» и «Универсальный доступ» "
    "при первом таком действии.\n\n"
    "Пока доступ включён, значок ZELK в строке меню яркий, а когда агент работает, на нём "
    "точка. Всё, что делали агенты, записано в «Журнале действий агентов». Выключить можно в "
    "любой момент этим же пунктом.";

constexpr char kRemoveTitle[] = "Удалить ZELK с этого Mac?";
constexpr char kRemoveText[] =
    "Агенты потеряют доступ к этому Mac, автозапуск снимется, программа уйдёт в Корзину. Mac "
    "останется в списке «Устройства» панели, его можно удалить там.";

constexpr char kBusyUpdateText[] =
    "Агент сейчас выполняет запрос на этом Mac. Обновление перезапустит ZELK и прервёт его.";

// The notice's title and body travel as arguments, never inside the script.
constexpr char kNotifyScript[] = R"(// zelk:notify
function run(argv) {
  var app = Application.currentApplication();
  app.includeStandardAdditions = true;
  app.displayNotification(argv[1], {withTitle: argv[0]});
})";

// The status menu in order; tag 0 is a separator.
struct menuRow {
  NSInteger tag;
  const char* title;
};
constexpr menuRow kStatusMenu[] = {
    {1, "Открыть ZELK"},
    {10, "Подключается к панели"},
    {0, nullptr},
    {2, "Доступ агентам к этому Mac"},
    {3, "Запускать при входе в систему"},
    {4, "Обновлять автоматически"},
    {5, "Проверить обновления"},
    {6, "Журнал действий агентов"},
    {7, "Подключить к панели заново"},
    {0, nullptr},
    {9, "Удалить ZELK с этого Mac"},
    {8, "Выйти"},
};

const char* tf(bool b) { return b ? "true" : "false"; }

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
  for (const menuRow& row : kStatusMenu) {
    if (row.tag == 0) {
      send<void>(statusMenu, "addItem:", send<id>(cls("NSMenuItem"), "separatorItem"));
      continue;
    }
    id item = send<id>(send<id>(cls("NSMenuItem"), "alloc"),
                       "initWithTitle:action:keyEquivalent:", nsString(row.title), sel("click:"),
                       nsString(""));
    send<void>(item, "setTarget:", target);
    send<void>(item, "setTag:", row.tag);
    send<void>(statusMenu, "addItem:", item);
    items[row.tag] = item;
    if (row.tag == 10) send<void>(item, "setEnabled:", NO);
  }
  send<void>(statusItem, "setMenu:", statusMenu);
  refresh();
}

void macUI::refresh() {
  if (button == nil) return;
  StatusView s = app.Status();
  const char* image = !s.AccessOn ? "off" : s.Busy ? "busy" : s.Online ? "on" : "off";
  std::string tip = "ZELK: " + s.Text;
  if (s.AccessOn && !s.LastAct.empty()) tip += "\nПоследнее: " + s.LastAct;
  std::string repairTitle = s.Paired ? "Подключить к панели заново" : "Подключить к панели";
  std::string updateTitle = !s.Updating.empty() ? "Обновляется до " + s.Updating
                            : !s.NewVersion.empty()
                                ? "Обновить до " + s.NewVersion
                                : std::string("Проверить обновления (сейчас ") + version + ")";
  bool autostart = roles.autostartOn();

  std::string key = std::string(image) + "|" + tf(s.AccessOn) + "|" + tip + "|" + repairTitle +
                    "|" + updateTitle + "|" + tf(s.AutoUpdate) + "|" + tf(autostart);
  if (key == shown) return;
  shown = key;

  AutoreleasePool pool;
  send<void>(button, "setImage:", icons[image]);
  send<void>(button, "setToolTip:", nsString(tip));
  send<void>(items[2], "setState:", NSInteger{s.AccessOn});
  send<void>(items[3], "setState:", NSInteger{autostart});
  send<void>(items[4], "setState:", NSInteger{s.AutoUpdate});
  send<void>(items[10], "setTitle:", nsString(s.Text));
  send<void>(items[7], "setTitle:", nsString(repairTitle));
  send<void>(items[5], "setTitle:", nsString(updateTitle));
  send<void>(items[5], "setEnabled:", s.Updating.empty());
}

void macUI::click(NSInteger tag) {
  switch (tag) {
    case 1:
      window->openWindow("");
      break;
    case 2:
      toggleAccess();
      break;
    case 3:
      // A failed change shows in the checkmark of the next refresh.
      (void)roles.setAutostart(!roles.autostartOn());
      shown.clear();
      refresh();
      break;
    case 4:
      app.SetAutoUpdate(app.config().NoUpdate());
      break;
    case 5:
      tasks.Go([this] { checkUpdate(); });
      break;
    case 6:
      // The journal opens in the default text editor; a failure is not reported.
      (void)RunProcess(Context::Background(),
                       {.argv = {platform().open, "-t", app.journal().Path()}});
      break;
    case 7:
      app.Repair();
      break;
    case 8:
      quit();
      break;
    case 9:
      if (alert(kRemoveTitle, kRemoveText, {"Удалить", "Отмена"}) == 0) {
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

int macUI::alert(const std::string& title, const std::string& text,
                 const std::vector<std::string>& buttons) {
  NSInteger answer = 0;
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
  return static_cast<int>(answer - 1000);  // the first button answers 1000
}

void macUI::toggleAccess() {
  Config& cfg = app.config();
  if (cfg.Access()) {
    app.SetAccess(false, kAccessDetail);
    return;
  }
  if (!cfg.Asked()) {
    if (alert(kAskTitle, kAskText, {"Включить", "Отмена"}) != 0) {
      refresh();
      return;
    }
    cfg.SetAsked(true);  // saved with the switch
  }
  app.SetAccess(true, kAccessDetail);
}

void macUI::checkUpdate() {
  auto confirm = [this](const std::string& v) {
    return alert("Обновить ZELK до " + v + "?", kBusyUpdateText, {"Обновить", "Позже"}) == 0;
  };
  Result<std::string> checked = app.CheckUpdate(Context::Background(), confirm);
  if (!checked) {
    alert("Обновить не получилось", checked.error().Text(), {"OK"});
  } else if (!checked->empty()) {
    alert("ZELK", *checked, {"OK"});
  }
}

void macUI::quit() { send<void>(nsApp, "terminate:", nil); }

void macUI::notify(const Notice& notice) {
  auto ran = jxa(Context::Background(), kNotifyScript, {notice.Title, notice.Body});
  if (!ran) app.journal().Add("панель", "уведомление не показано", ran.error().Text());
}

}  // namespace zelk

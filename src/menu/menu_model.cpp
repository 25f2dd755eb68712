#include "menu/menu_model.h"

#include "base/version.h"

namespace zelk {
namespace {

const char* tf(bool b) { return b ? "true" : "false"; }

std::string accessTitle(Desk desk) {
  return desk == Desk::kMac ? "Доступ агентам к этому Mac" : "Доступ агентам к этому компьютеру";
}
std::string removalTitle(Desk desk) {
  return desk == Desk::kMac ? "Удалить ZELK с этого Mac" : "Удалить ZELK с этого компьютера";
}

// The Mac installs updates itself; on Linux the item only tells the versions.
std::string updateTitle(Desk desk, const StatusView& s) {
  if (desk == Desk::kLinux) {
    if (!s.NewVersion.empty()) return "Вышла версия " + s.NewVersion + ", её ставят не отсюда";
    return std::string("Версия ") + version + ", обновления ставят не отсюда";
  }
  if (!s.Updating.empty()) return "Обновляется до " + s.Updating;
  if (!s.NewVersion.empty()) return "Обновить до " + s.NewVersion;
  return std::string("Проверить обновления (сейчас ") + version + ")";
}

}  // namespace

std::vector<MenuItem> initialMenu(Desk desk) {
  std::vector<MenuItem> items = {
      {.tag = kTagOpen, .title = "Открыть ZELK"},
      {.tag = kTagStatus, .title = "Подключается к панели", .enabled = false},
      {},
      {.tag = kTagAccess, .title = accessTitle(desk), .checked = false},
      {.tag = kTagAutostart, .title = "Запускать при входе в систему", .checked = false},
  };
  if (desk == Desk::kMac) {
    items.push_back({.tag = kTagAutoUpdate, .title = "Обновлять автоматически", .checked = false});
    items.push_back({.tag = kTagUpdate, .title = "Проверить обновления"});
  } else {
    items.push_back({.tag = kTagUpdate, .title = "Обновления ставят не отсюда", .enabled = false});
  }
  items.push_back({.tag = kTagJournal, .title = "Журнал действий агентов"});
  items.push_back({.tag = kTagRepair, .title = "Подключить к панели заново"});
  items.push_back({});
  items.push_back({.tag = kTagRemove, .title = removalTitle(desk)});
  items.push_back({.tag = kTagQuit, .title = "Выйти"});
  return items;
}

MenuView menuView(Desk desk, const StatusView& s, bool autostart) {
  MenuView v;
  v.image = !s.AccessOn ? "off" : s.Busy ? "busy" : s.Online ? "on" : "off";
  v.toolTip = "ZELK: " + s.Text;
  if (s.AccessOn && !s.LastAct.empty()) v.toolTip += "\nПоследнее: " + s.LastAct;
  std::string repair = s.Paired ? "Подключить к панели заново" : "Подключить к панели";
  std::string update = updateTitle(desk, s);

  v.items = initialMenu(desk);
  for (MenuItem& item : v.items) {
    switch (item.tag) {
      case kTagStatus:
        item.title = s.Text;
        break;
      case kTagAccess:
        item.checked = s.AccessOn;
        break;
      case kTagAutostart:
        item.checked = autostart;
        break;
      case kTagAutoUpdate:
        item.checked = s.AutoUpdate;
        break;
      case kTagUpdate:
        item.title = update;
        item.enabled = desk == Desk::kMac && s.Updating.empty();
        break;
      case kTagRepair:
        item.title = repair;
        break;
      default:
        break;
    }
  }
  v.changeKey = v.image + "|" + tf(s.AccessOn) + "|" + v.toolTip + "|" + repair + "|" + update +
                "|" + tf(s.AutoUpdate) + "|" + tf(autostart);
  return v;
}

const MenuItem* findItem(const MenuView& view, int tagged) {
  for (const MenuItem& item : view.items) {
    if (item.tag == tagged) return &item;
  }
  return nullptr;
}

Dialog accessQuestion(Desk desk) {
  const std::string agents =
      "Агенты в чатах ZELK (ваших и админов панели) смогут от вашего имени запускать команды, "
      "читать и менять файлы, делать снимки экрана, нажимать и печатать.\n\n";
  const std::string journal =
      "Всё, что делали агенты, записано в «Журнале действий агентов». Выключить можно в любой "
      "момент этим же пунктом.";
  if (desk == Desk::kMac) {
    return {"Включить доступ агентам к этому Mac?",
            agents +
                "Для экрана и клавиатуры macOS спросит разрешения «Запись экрана» и «Универсальный "
                "доступ» при первом таком действии.\n\n"
                "Пока доступ включён, значок ZELK в строке меню яркий, а когда агент работает, на "
                "нём точка. " +
                journal,
            {"Включить", "Отмена"}};
  }
  return {"Включить доступ агентам к этому компьютеру?",
          agents +
              "Пока доступ включён, значок ZELK на панели яркий, а когда агент работает, на нём "
              "точка. " +
              journal,
          {"Включить", "Отмена"}};
}

Dialog removalQuestion(Desk desk) {
  if (desk == Desk::kMac) {
    return {"Удалить ZELK с этого Mac?",
            "Агенты потеряют доступ к этому Mac, автозапуск снимется, программа уйдёт в Корзину. "
            "Mac останется в списке «Устройства» панели, его можно удалить там.",
            {"Удалить", "Отмена"}};
  }
  return {"Удалить ZELK с этого компьютера?",
          "Агенты потеряют доступ к этому компьютеру, автозапуск снимется, программа закроется; "
          "её настройки и журнал останутся. Компьютер останется в списке «Устройства» панели, "
          "его можно удалить там.",
          {"Удалить", "Отмена"}};
}

Dialog updateQuestion(std::string_view newVersion) {
  return {"Обновить ZELK до " + std::string(newVersion) + "?",
          "Агент сейчас выполняет запрос на этом Mac. Обновление перезапустит ZELK и прервёт его.",
          {"Обновить", "Позже"}};
}

std::string accessDetail(Desk desk) {
  return desk == Desk::kMac ? "пункт в строке меню" : "пункт в меню значка";
}

}  // namespace zelk

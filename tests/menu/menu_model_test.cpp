// The status menu as data: items, states, image, tool-tip and change key for both desks,
// from statuses given here, without any toolkit.
#include "menu/menu_model.h"

#include <gtest/gtest.h>

#include <set>

#include "base/version.h"

namespace zelk {
namespace {

// "tag title" per item ("—" for a separator), "[off]" for a disabled item, "[x]" for a
// checkmark, "[ ]" for an item that can have one.
std::vector<std::string> lines(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const MenuItem& i : items) {
    if (i.tag == 0) {
      out.push_back("—");
      continue;
    }
    std::string line = std::to_string(i.tag) + " " + i.title;
    if (!i.enabled) line += " [off]";
    if (i.checked) line += *i.checked ? " [x]" : " [ ]";
    if (!i.key.empty()) line += " key " + i.key;
    out.push_back(line);
  }
  return out;
}

const std::string v = version;

TEST(MenuModel, TheInitialMenusOfBothDesks) {
  EXPECT_EQ(
      lines(initialMenu(Desk::kMac)),
      (std::vector<std::string>{
          "1 Открыть ZELK", "10 Подключается к панели [off]", "—",
          "2 Доступ агентам к этому Mac [ ]", "3 Запускать при входе в систему [ ]",
          "4 Обновлять автоматически [ ]", "5 Проверить обновления", "6 Журнал действий агентов",
          "7 Подключить к панели заново", "—", "9 Удалить ZELK с этого Mac", "8 Выйти"}));
  EXPECT_EQ(
      lines(initialMenu(Desk::kLinux)),
      (std::vector<std::string>{
          "1 Открыть ZELK", "10 Подключается к панели [off]", "—",
          "2 Доступ агентам к этому компьютеру [ ]", "3 Запускать при входе в систему [ ]",
          "5 Обновления ставят не отсюда [off]", "6 Журнал действий агентов",
          "7 Подключить к панели заново", "—", "9 Удалить ZELK с этого компьютера", "8 Выйти"}));
}

TEST(MenuModel, ImageAndToolTipFollowTheSwitchTheLinkAndTheAgent) {
  struct Case {
    const char* name;
    StatusView s;
    std::string image;
    std::string tip;
  };
  const Case cases[] = {
      {"switch off while an agent is noted",
       {.Online = true, .Busy = true, .Text = "На связи", .LastAct = "команда ls"},
       "off",
       "ZELK: На связи"},
      {"switch on, link down, nobody busy",
       {.AccessOn = true, .Text = "Нет связи", .LastAct = "команда ls"},
       "off",
       "ZELK: Нет связи\nПоследнее: команда ls"},
      {"switch on, link down, an agent busy",
       {.AccessOn = true, .Busy = true, .Text = "Нет связи"},
       "busy",
       "ZELK: Нет связи"},
      {"switch on, link up, an agent busy",
       {.Online = true, .AccessOn = true, .Busy = true, .Text = "На связи"},
       "busy",
       "ZELK: На связи"},
      {"switch on, link up, nobody busy",
       {.Online = true, .AccessOn = true, .Text = "На связи", .LastAct = "снимок экрана"},
       "on",
       "ZELK: На связи\nПоследнее: снимок экрана"},
  };
  for (Desk desk : {Desk::kMac, Desk::kLinux}) {
    for (const Case& c : cases) {
      MenuView view = menuView(desk, c.s, false);
      EXPECT_EQ(view.image, c.image) << c.name;
      EXPECT_EQ(view.toolTip, c.tip) << c.name;
      EXPECT_EQ(findItem(view, kTagStatus)->title, c.s.Text) << c.name;
      EXPECT_FALSE(findItem(view, kTagStatus)->enabled) << c.name;
    }
  }
}

TEST(MenuModel, ChecksRepairAndUpdateItemsPerDesk) {
  struct Case {
    const char* name;
    StatusView s;
    bool autostart;
    std::vector<std::string> mac;  // items 2, 3, 4, 5, 7
    std::vector<std::string> lin;  // items 2, 3, 5, 7
  };
  const Case cases[] = {
      {"all off, unpaired",
       {},
       false,
       {"2 Доступ агентам к этому Mac [ ]", "3 Запускать при входе в систему [ ]",
        "4 Обновлять автоматически [ ]", "5 Проверить обновления (сейчас " + v + ")",
        "7 Подключить к панели"},
       {"2 Доступ агентам к этому компьютеру [ ]", "3 Запускать при входе в систему [ ]",
        "5 Версия " + v + ", обновления ставят не отсюда [off]", "7 Подключить к панели"}},
      {"all on, paired, a new version",
       {.AccessOn = true, .Paired = true, .NewVersion = "9.1", .AutoUpdate = true},
       true,
       {"2 Доступ агентам к этому Mac [x]", "3 Запускать при входе в систему [x]",
        "4 Обновлять автоматически [x]", "5 Обновить до 9.1", "7 Подключить к панели заново"},
       {"2 Доступ агентам к этому компьютеру [x]", "3 Запускать при входе в систему [x]",
        "5 Вышла версия 9.1, её ставят не отсюда [off]", "7 Подключить к панели заново"}},
      {"an update installing",
       {.Paired = true, .NewVersion = "9.1", .Updating = "9.1"},
       false,
       {"2 Доступ агентам к этому Mac [ ]", "3 Запускать при входе в систему [ ]",
        "4 Обновлять автоматически [ ]", "5 Обновляется до 9.1 [off]",
        "7 Подключить к панели заново"},
       {"2 Доступ агентам к этому компьютеру [ ]", "3 Запускать при входе в систему [ ]",
        "5 Вышла версия 9.1, её ставят не отсюда [off]", "7 Подключить к панели заново"}},
  };
  auto pick = [](const MenuView& view, std::initializer_list<int> tags) {
    std::vector<MenuItem> items;
    for (int t : tags) items.push_back(*findItem(view, t));
    return lines(items);
  };
  for (const Case& c : cases) {
    MenuView mac = menuView(Desk::kMac, c.s, c.autostart);
    EXPECT_EQ(pick(mac, {2, 3, 4, 5, 7}), c.mac) << c.name;
    MenuView lin = menuView(Desk::kLinux, c.s, c.autostart);
    EXPECT_EQ(pick(lin, {2, 3, 5, 7}), c.lin) << c.name;
    EXPECT_EQ(findItem(lin, kTagAutoUpdate), nullptr) << c.name;
    // The same items in the same order as before any status.
    std::vector<int> tags, initial;
    for (const MenuItem& i : mac.items) tags.push_back(i.tag);
    for (const MenuItem& i : initialMenu(Desk::kMac)) initial.push_back(i.tag);
    EXPECT_EQ(tags, initial) << c.name;
  }
}

TEST(MenuModel, TheChangeKeyNamesEverythingShownAndNothingElse) {
  StatusView base{.Online = true, .AccessOn = true, .Paired = true, .Text = "На связи"};
  EXPECT_EQ(menuView(Desk::kMac, base, true).changeKey,
            "on|true|ZELK: На связи|Подключить к панели заново|Проверить обновления (сейчас " + v +
                ")|false|true");

  // Each change of what the menu shows gives a key of its own.
  std::vector<std::function<void(StatusView&, bool&)>> changes = {
      [](StatusView& s, bool&) { s.Busy = true; },
      [](StatusView& s, bool&) { s.AccessOn = false; },
      [](StatusView& s, bool&) { s.Text = "Нет связи"; },
      [](StatusView& s, bool&) { s.LastAct = "команда"; },
      [](StatusView& s, bool&) { s.Paired = false; },
      [](StatusView& s, bool&) { s.NewVersion = "9.1"; },
      [](StatusView& s, bool&) { s.AutoUpdate = true; },
      [](StatusView&, bool& autostart) { autostart = false; },
  };
  for (Desk desk : {Desk::kMac, Desk::kLinux}) {
    std::set<std::string> keys = {menuView(desk, base, true).changeKey};
    for (auto& change : changes) {
      StatusView s = base;
      bool autostart = true;
      change(s, autostart);
      keys.insert(menuView(desk, s, autostart).changeKey);
    }
    EXPECT_EQ(keys.size(), changes.size() + 1);
    // A pairing code is not shown in the menu.
    StatusView coded = base;
    coded.PairCode = "123-456";
    EXPECT_EQ(menuView(desk, coded, true).changeKey, menuView(desk, base, true).changeKey);
  }
}

TEST(MenuModel, DialogTextsPerDesk) {
  Dialog mac = accessQuestion(Desk::kMac);
  EXPECT_EQ(mac.title, "Включить доступ агентам к этому Mac?");
  EXPECT_EQ(mac.text,
            "Агенты в чатах ZELK (ваших и админов панели) смогут от вашего имени запускать "
            "команды, читать и менять файлы, делать снимки экрана, нажимать и печатать.\n\n"
            "Для экрана и клавиатуры macOS спросит разрешения «Запись экрана» и «Универсальный "
            "доступ» при первом таком действии.\n\n"
            "Пока доступ включён, значок ZELK в строке меню яркий, а когда агент работает, на нём "
            "точка. Всё, что делали агенты, записано в «Журнале действий агентов». Выключить "
            "можно в любой момент этим же пунктом.");
  EXPECT_EQ(mac.buttons, (std::vector<std::string>{"Включить", "Отмена"}));
  Dialog lin = accessQuestion(Desk::kLinux);
  EXPECT_EQ(lin.title, "Включить доступ агентам к этому компьютеру?");
  EXPECT_EQ(lin.buttons, mac.buttons);

  Dialog removeMac = removalQuestion(Desk::kMac);
  EXPECT_EQ(removeMac.title, "Удалить ZELK с этого Mac?");
  EXPECT_EQ(removeMac.text,
            "Агенты потеряют доступ к этому Mac, автозапуск снимется, программа уйдёт в Корзину. "
            "Mac останется в списке «Устройства» панели, его можно удалить там.");
  EXPECT_EQ(removalQuestion(Desk::kLinux).title, "Удалить ZELK с этого компьютера?");
  EXPECT_EQ(removalQuestion(Desk::kLinux).buttons, (std::vector<std::string>{"Удалить", "Отмена"}));

  // Nothing said on Linux names the Mac, its menu bar or its Trash.
  for (const Dialog& d : {lin, removalQuestion(Desk::kLinux)}) {
    for (const char* word : {"Mac", "macOS", "строке меню", "Корзин"}) {
      EXPECT_EQ(d.title.find(word), std::string::npos) << word;
      EXPECT_EQ(d.text.find(word), std::string::npos) << word;
    }
  }
  for (const MenuItem& i : menuView(Desk::kLinux, {}, false).items) {
    EXPECT_EQ(i.title.find("Mac"), std::string::npos) << i.title;
  }
  EXPECT_EQ(accessDetail(Desk::kMac), "пункт в строке меню");
}

}  // namespace
}  // namespace zelk

// The application's menu bar, shown while the panel window makes the application a regular
// one. Most items send standard actions along the responder chain; quit and zoom go to the
// callback object with their tags.
#include <string_view>
#include <vector>

#include "objc/runtime.h"
#include "ui/mac_ui.h"

namespace zelk {
namespace {

// AppKit's modifier flags. Shifts bind tighter than |, so kOptionCommand is 0x100000 | 0x80000 =
// 0x180000.
constexpr NSUInteger kCommand = 1 << 20;
constexpr NSUInteger kOptionCommand = kCommand | 1 << 19;
constexpr NSUInteger kShiftCommand = kCommand | 1 << 17;
constexpr NSUInteger kControlCommand = kCommand | 1 << 18;

// An empty title is a separator; tag 0 means no target and no tag; a hidden item keeps its
// key equivalent.
struct mainItem {
  const char* title;
  const char* action;
  const char* key;
  // Applied only when key is not empty, so the 0 in keyless rows is never sent.
  NSUInteger mask;
  NSInteger tag;
  bool hidden = false;
};
struct mainSubmenu {
  const char* title;
  std::vector<mainItem> items;
};

// Built on the first call and kept for the process. Rows appear in this order, and mainMenu finds
// the window menu by its title, so renaming that one means changing the comparison there too.
const std::vector<mainSubmenu>& mainMenus() {
  static const std::vector<mainSubmenu> menus = {
      {"ZELK",
       {{"О программе ZELK", "orderFrontStandardAboutPanel:", "", 0, 0},
        {"", "", "", 0, 0},
        {"Скрыть ZELK", "hide:", "h", kCommand, 0},
        {"Скрыть остальные", "hideOtherApplications:", "h", kOptionCommand, 0},
        {"Показать все", "unhideAllApplications:", "", 0, 0},
        {"", "", "", 0, 0},
        {"Выйти из ZELK", "click:", "q", kCommand, 8}}},
      {"Правка",
       {{"Отменить", "undo:", "z", kCommand, 0},
        {"Повторить", "redo:", "z", kShiftCommand, 0},
        {"", "", "", 0, 0},
        {"Вырезать", "cut:", "x", kCommand, 0},
        {"Скопировать", "copy:", "c", kCommand, 0},
        {"Вставить", "paste:", "v", kCommand, 0},
        {"Выбрать всё", "selectAll:", "a", kCommand, 0}}},
      {"Вид",
       {{"Обновить", "reload:", "r", kCommand, 0},
        {"", "", "", 0, 0},
        {"Увеличить", "click:", "+", kCommand, 20},
        {"Увеличить", "click:", "=", kCommand, 20, true},  // Command-"=" zooms in too
        {"Уменьшить", "click:", "-", kCommand, 21},
        {"Исходный размер", "click:", "0", kCommand, 22},
        {"", "", "", 0, 0},
        {"Во весь экран", "toggleFullScreen:", "f", kControlCommand, 0}}},
      {"Окно",
       {{"Свернуть", "performMiniaturize:", "m", kCommand, 0},
        {"Изменить масштаб", "performZoom:", "", 0, 0},
        {"", "", "", 0, 0},
        {"Закрыть", "performClose:", "w", kCommand, 0}}},
  };
  return menus;
}

// The caller owns the result of alloc and init and must release it once a parent holds it.
id newMenu(const char* title) {
  return send<id>(send<id>(cls("NSMenu"), "alloc"), "initWithTitle:", nsString(title));
}

id newItem(const char* title, SEL action, const char* key) {
  return send<id>(send<id>(cls("NSMenuItem"), "alloc"),
                  "initWithTitle:action:keyEquivalent:", nsString(title), action, nsString(key));
}

}  // namespace

// Reads target while building, so makeTarget has to run first: with a nil target the quit and zoom
// items would search the responder chain instead of reaching the callback object. Every object
// made here is released once its parent has retained it, leaving the application as the owner of
// the whole tree.
void macUI::mainMenu() {
  AutoreleasePool pool;
  id bar = newMenu("");
  id windows = nil;
  for (const mainSubmenu& m : mainMenus()) {
    id menu = newMenu(m.title);
    // A menu bar holds items, not menus, so each submenu hangs from an item that has no action of
    // its own.
    id holder = newItem(m.title, SEL{}, "");
    send<void>(holder, "setSubmenu:", menu);
    send<void>(bar, "addItem:", holder);
    send<void>(holder, "release");
    for (const mainItem& it : m.items) {
      id item = nil;
      if (*it.title == '\0') {
        // separatorItem gives an object this code does not own; the retain balances the release at
        // the end of the loop, which newItem's result needs.
        item = send<id>(send<id>(cls("NSMenuItem"), "separatorItem"), "retain");
      } else {
        item = newItem(it.title, sel(it.action), it.key);
        if (*it.key != '\0') send<void>(item, "setKeyEquivalentModifierMask:", it.mask);
        // Without a target AppKit offers the action to the responder chain, which is how copy:
        // reaches the focused view.
        if (it.tag != 0) {
          send<void>(item, "setTarget:", target);
          send<void>(item, "setTag:", it.tag);
        }
      }
      send<void>(menu, "addItem:", item);
      // GNUstep can neither hide an item nor keep a hidden one's key.
      if (it.hidden && responds(item, "setHidden:")) send<void>(item, "setHidden:", YES);
      // AppKit ignores the key of a hidden item unless told otherwise, so without this Command-"="
      // would do nothing.
      if (it.hidden && responds(item, "setAllowsKeyEquivalentWhenHidden:"))
        send<void>(item, "setAllowsKeyEquivalentWhenHidden:", YES);
      send<void>(item, "release");
    }
    // A borrowed pointer: the menu outlives the release below because its holder in the bar
    // retains it.
    if (std::string_view(m.title) == "Окно") windows = menu;
    send<void>(menu, "release");
  }
  send<void>(nsApp, "setMainMenu:", bar);
  send<void>(nsApp, "setWindowsMenu:", windows);
  send<void>(bar, "release");
}

}  // namespace zelk

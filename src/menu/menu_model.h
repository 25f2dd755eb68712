// The status icon's menu as plain data, for both front ends: the items with their tags,
// titles, key equivalents, enabled and checked states, the icon's image and tool-tip, and the
// change key by which a front end skips a refresh that would change nothing; also the texts
// of the menu's dialogs. Computed from the App's status, so it holds no toolkit object. The
// Mac's texts name the Mac; the Linux desktop's name "этот компьютер", and updates are not
// installed by the program there. Pure functions: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace zelk {

enum class Desk { kMac, kLinux };

// The items' tags; each front end dispatches its click by them. 20 to 22 are the zoom items
// of the Mac's application menu, which share the click.
inline constexpr int kTagOpen = 1;
inline constexpr int kTagAccess = 2;
inline constexpr int kTagAutostart = 3;
inline constexpr int kTagAutoUpdate = 4;
inline constexpr int kTagUpdate = 5;
inline constexpr int kTagJournal = 6;
inline constexpr int kTagRepair = 7;
inline constexpr int kTagQuit = 8;
inline constexpr int kTagRemove = 9;
inline constexpr int kTagStatus = 10;

struct MenuItem {
  int tag = 0;  // 0: a separator, which has nothing else
  std::string title{};
  std::string key{};  // the key equivalent; "" for none
  bool enabled = true;
  std::optional<bool> checked{};  // none: the item has no checkmark
};

struct MenuView {
  std::string image;  // "off", "on" or "busy"
  std::string toolTip;
  std::vector<MenuItem> items;  // in menu order
  // Equal keys mean an equal view: image, switch, tool-tip, the titles that change, the
  // automatic updates and autostart.
  std::string changeKey;
};

// The menu before the first status is known: the initial titles, everything unchecked.
std::vector<MenuItem> initialMenu(Desk desk);

// The menu for `status`, with `autostart` telling whether the program starts at login.
MenuView menuView(Desk desk, const StatusView& status, bool autostart);

// The item of `view` with `tagged`; none when the menu has no such item.
const MenuItem* findItem(const MenuView& view, int tagged);

struct Dialog {
  std::string title{};
  std::string text{};
  std::vector<std::string> buttons{};  // the first is the one that goes on
};

// The first-time question of the access switch.
Dialog accessQuestion(Desk desk);
// The question of the removal item.
Dialog removalQuestion(Desk desk);
// The question of an update that would stop an agent's request under way.
Dialog updateQuestion(std::string_view newVersion);
// What the journal records as the origin of a switch from this menu.
std::string accessDetail(Desk desk);

}  // namespace zelk

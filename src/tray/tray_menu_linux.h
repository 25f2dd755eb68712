// The icon's menu on a Linux desktop: the menu model's items served over the session bus as
// com.canonical.dbusmenu (libdbusmenu-glib's server) at one object path, each item's id its
// tag, so the bar shows it and sends the clicks back. Threads: the default GLib main
// context's, as StatusNotifier.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "menu/menu_model.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace zelk {

class TrayMenu {
 public:
  static constexpr char kPath[] = "/MenuBar";

  // Serves `items` at kPath; `click` gets the tag of an item the person chose.
  TrayMenu(const std::vector<MenuItem>& items, std::function<void(int tag)> click);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // Titles, enabled and checked states as `items` have them (the same tags as at the start).
  void apply(const std::vector<MenuItem>& items);

 private:
  static void onActivated(DbusmenuMenuitem* item, unsigned timestamp, void* self);

  DbusmenuServer* server_;
  DbusmenuMenuitem* root_;
  std::map<int, DbusmenuMenuitem*> items_;
  std::function<void(int)> click_;
};

// `title` as a dbusmenu label, whose "_" marks a mnemonic: every "_" doubled.
std::string menuLabel(const std::string& title);

}  // namespace zelk

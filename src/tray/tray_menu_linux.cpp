#include "tray/tray_menu_linux.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace zelk {
namespace {

// Separators need ids too; these stay clear of the tags.
constexpr int kFirstSeparatorId = 1000;

void setState(DbusmenuMenuitem* item, const MenuItem& row) {
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menuLabel(row.title).c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, row.enabled);
  if (row.checked) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       *row.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                    : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

}  // namespace

std::string menuLabel(const std::string& title) {
  std::string out;
  for (char c : title) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

TrayMenu::TrayMenu(const std::vector<MenuItem>& items, std::function<void(int tag)> click)
    : server_(dbusmenu_server_new(kPath)),
      root_(dbusmenu_menuitem_new()),
      click_(std::move(click)) {
  int separator = kFirstSeparatorId;
  for (const MenuItem& row : items) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(row.tag == 0 ? separator++ : row.tag);
    if (row.tag == 0) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      setState(item, row);
      items_[row.tag] = item;
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&onActivated),
                       this);
    }
    dbusmenu_menuitem_child_append(root_, item);
    g_object_unref(item);  // the root holds it
  }
  dbusmenu_server_set_root(server_, root_);
}

TrayMenu::~TrayMenu() {
  for (auto& [tag, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
  g_object_unref(server_);
  g_object_unref(root_);
}

void TrayMenu::apply(const std::vector<MenuItem>& items) {
  for (const MenuItem& row : items) {
    auto found = items_.find(row.tag);
    if (found != items_.end()) setState(found->second, row);
  }
}

void TrayMenu::onActivated(DbusmenuMenuitem* item, unsigned, void* raw) {
  auto* self = static_cast<TrayMenu*>(raw);
  self->click_(dbusmenu_menuitem_get_id(item));
}

}  // namespace zelk

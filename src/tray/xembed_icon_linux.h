// The icon where no status notifier host runs (a bare X session with a freedesktop system
// tray, an older panel): a GtkStatusIcon, docked by XEmbed, with the same picture and
// tool-tip; a click opens the panel, the secondary click the menu, built from the model when
// it is opened. Shown only while no StatusNotifierWatcher is on the bus, so a desktop never
// shows two. Threads: the GTK main thread's.
#pragma once

#include <functional>

#include "menu/menu_model.h"
#include "tray/tray_icons_linux.h"

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace zelk {

class XembedIcon {
 public:
  // `click` gets the tag of a chosen menu item, and kTagOpen for a click on the icon.
  explicit XembedIcon(std::function<void(int tag)> click);
  ~XembedIcon();
  XembedIcon(const XembedIcon&) = delete;
  XembedIcon& operator=(const XembedIcon&) = delete;

  void setShown(bool shown);
  // The picture, tool-tip and menu of `view`.
  void apply(const MenuView& view, const TrayIcon& icon);

 private:
  static void onActivate(GtkStatusIcon*, void* self);
  static void onPopup(GtkStatusIcon*, unsigned button, unsigned time, void* self);

  GtkStatusIcon* icon_;
  std::function<void(int)> click_;
  MenuView view_;
};

}  // namespace zelk

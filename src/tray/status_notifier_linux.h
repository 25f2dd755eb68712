// The icon on a Linux desktop's bar: a StatusNotifierItem (the KDE protocol that KDE, GNOME's
// AppIndicator extension, XFCE and waybar host) published on the session bus under
// "org.kde.StatusNotifierItem-<pid>-1" at /StatusNotifierItem, with its image as pixels
// (IconPixmap), a tool-tip, and the menu at the path given (com.canonical.dbusmenu, served
// elsewhere on the same connection). It registers with org.kde.StatusNotifierWatcher whenever
// a watcher appears, so a bar started later still finds it, and says whether one is there.
//
// Threads: made, changed and destroyed on the thread that runs the default GLib main context;
// `activate` runs there too.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "tray/tray_icons_linux.h"

namespace zelk {

class StatusNotifier {
 public:
  // `activate` is the item's primary action (a click on the icon where the host does not
  // open the menu itself). `hosted` learns whether a watcher is on the bus: at the start and
  // at every change.
  StatusNotifier(GDBusConnection* bus, std::string menuPath, std::function<void()> activate,
                 std::function<void(bool)> hosted);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Each emits its change signal (NewIcon, NewToolTip) when the value differs.
  void setIcon(const TrayIcon& icon);
  // The tool-tip's title (its first line) and text (the lines after it).
  void setToolTip(const std::string& title, const std::string& text);

  const std::string& busName() const { return busName_; }

 private:
  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer self);
  static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*,
                              const char* name, GError** error, gpointer self);
  static void onWatcher(GDBusConnection*, const char*, const char*, gpointer self);
  static void onNoWatcher(GDBusConnection*, const char*, gpointer self);
  void signal(const char* name);

  GDBusConnection* bus_;
  const std::string menuPath_;
  const std::function<void()> activate_;
  const std::function<void(bool)> hosted_;
  std::string busName_;
  guint object_ = 0, owner_ = 0, watch_ = 0;
  TrayIcon icon_;
  std::string tipTitle_ = "ZELK", tipText_;
};

}  // namespace zelk

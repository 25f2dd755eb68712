// The desktop's side of a status icon, on a test's own session bus, written with GDBus: a
// StatusNotifierWatcher that items register with, a reader of an item's properties and of its
// com.canonical.dbusmenu menu that clicks items as a bar does, and a notification service
// (org.freedesktop.Notifications) that records what it is asked to show and invokes a
// notification's action on request. Its bus work runs on a thread of its own; every member
// may be called from any thread.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace zelk::testing {

struct MenuRow {
  int id = 0;
  std::string type;   // "separator" or ""
  std::string label;  // as sent, mnemonics included
  bool enabled = true;
  int toggle = -1;  // toggle-state; -1 when the item has none
  bool visible = true;
};

struct Shown {
  uint32_t id = 0;
  std::string app, summary, body;
  std::vector<std::string> actions{};
};

class StatusHost {
 public:
  static Result<std::unique_ptr<StatusHost>> Start(const std::string& address);
  ~StatusHost();

  // The bus names of the items registered so far, oldest first.
  std::vector<std::string> items() const;
  // Waits until an item whose name is not in `known` has registered; its name.
  std::optional<std::string> waitNewItem(const std::vector<std::string>& known,
                                         std::chrono::milliseconds limit);

  // Property reads of the item at /StatusNotifierItem; Result's error is the bus's.
  Result<GVariant*> property(const std::string& item, const std::string& name);
  Result<std::string> stringProperty(const std::string& item, const std::string& name);
  // IconPixmap's first picture: width, height and its ARGB bytes.
  struct Pixmap {
    int width = 0, height = 0;
    std::vector<uint8_t> argb{};
  };
  Result<Pixmap> icon(const std::string& item);
  // ToolTip's title and text.
  Result<std::pair<std::string, std::string>> toolTip(const std::string& item);
  // The menu under the root, at `menu` on the item's connection.
  Result<std::vector<MenuRow>> layout(const std::string& item, const std::string& menu);
  // Event(id, "clicked", 0, now), as a bar sends for a chosen item.
  Result<void> click(const std::string& item, const std::string& menu, int id);

  // Waits until `cond` holds, trying it now and after every signal on the bus; answers its
  // last value.
  bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit);

  // Notifications shown so far, in order.
  std::vector<Shown> shown() const;
  // Emits ActionInvoked(id, key), as a notification's button does.
  void invoke(uint32_t id, const std::string& key);
  // Gives up org.freedesktop.Notifications (no service shows notifications then), or takes it
  // back.
  Result<void> serveNotifications(bool on);

 private:
  StatusHost() = default;
  static void onMethod(GDBusConnection*, const char* sender, const char*, const char* iface,
                       const char* method, GVariant* params, GDBusMethodInvocation* call,
                       gpointer self);
  static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*,
                              const char* name, GError**, gpointer self);
  static void onSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant*, gpointer self);
  void bump();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t events_ = 0;
  std::vector<std::string> items_;
  std::vector<Shown> shown_;
  uint32_t nextId_ = 1;
};

}  // namespace zelk::testing

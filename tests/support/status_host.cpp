#include "status_host.h"

#include <future>

namespace zelk::testing {
namespace {

constexpr char kXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

Result<void> own(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (r == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return Fail(text);
  }
  uint32_t answer = 0;
  g_variant_get(r, "(u)", &answer);
  g_variant_unref(r);
  if (answer != 1) return Fail(std::string(name) + " not owned");
  return {};
}

template <typename T>
Result<T> failWith(GError* error) {
  std::string text = error ? error->message : "no answer";
  if (error) g_error_free(error);
  return Fail(text);
}

}  // namespace

Result<std::unique_ptr<StatusHost>> StatusHost::Start(const std::string& address) {
  std::unique_ptr<StatusHost> host(new StatusHost());
  host->context_ = g_main_context_new();
  host->loop_ = g_main_loop_new(host->context_, FALSE);
  std::promise<Result<void>> ready;
  auto started = ready.get_future();
  StatusHost* self = host.get();
  host->thread_ = std::thread([self, address, &ready] {
    g_main_context_push_thread_default(self->context_);
    GError* error = nullptr;
    self->bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (self->bus_ == nullptr) {
      ready.set_value(failWith<void>(error));
      g_main_context_pop_thread_default(self->context_);
      return;
    }
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&onMethod, &onProperty, nullptr, {}};
    g_dbus_connection_register_object(self->bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, self, nullptr, nullptr);
    g_dbus_connection_register_object(self->bus_, "/org/freedesktop/Notifications",
                                      node->interfaces[1], &vtable, self, nullptr, nullptr);
    g_dbus_connection_signal_subscribe(self->bus_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, self, nullptr);
    Result<void> owned = own(self->bus_, "org.kde.StatusNotifierWatcher");
    if (owned) owned = own(self->bus_, "org.freedesktop.Notifications");
    bool ok = owned.has_value();
    ready.set_value(std::move(owned));
    if (ok) g_main_loop_run(self->loop_);
    g_main_context_pop_thread_default(self->context_);
  });
  if (Result<void> r = started.get(); !r) {
    host->thread_.join();
    host->thread_ = {};
    return Fail(r.error());
  }
  return host;
}

StatusHost::~StatusHost() {
  if (thread_.joinable()) {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void StatusHost::bump() {
  {
    std::lock_guard l(mu_);
    ++events_;
  }
  cv_.notify_all();
}

void StatusHost::onMethod(GDBusConnection* bus, const char* sender, const char*, const char* iface,
                          const char* method, GVariant* params, GDBusMethodInvocation* call,
                          gpointer raw) {
  auto* self = static_cast<StatusHost*>(raw);
  std::string_view m = method;
  if (m == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::string name = service[0] == '/' ? sender : service;
    {
      std::lock_guard l(self->mu_);
      self->items_.push_back(name);
    }
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", iface,
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", name.c_str()), nullptr);
    g_dbus_method_invocation_return_value(call, nullptr);
    self->bump();
  } else if (m == "Notify") {
    const char *app, *icon, *summary, *body;
    uint32_t replaces;
    GVariantIter* actions;
    GVariant* hints;
    int timeout;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    Shown shown{.app = app, .summary = summary, .body = body};
    const char* a;
    while (g_variant_iter_next(actions, "&s", &a)) shown.actions.emplace_back(a);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    {
      std::lock_guard l(self->mu_);
      shown.id = self->nextId_++;
      self->shown_.push_back(shown);
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", shown.id));
    self->bump();
  } else if (m == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(ssss)", "zelk-test", "zelk", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

GVariant* StatusHost::onProperty(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError**, gpointer raw) {
  auto* self = static_cast<StatusHost*>(raw);
  std::string_view n = name;
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  std::lock_guard l(self->mu_);
  for (const auto& i : self->items_) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

void StatusHost::onSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant*, gpointer raw) {
  static_cast<StatusHost*>(raw)->bump();
}

std::vector<std::string> StatusHost::items() const {
  std::lock_guard l(mu_);
  return items_;
}

std::optional<std::string> StatusHost::waitNewItem(const std::vector<std::string>& known,
                                                   std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  waitUntil(
      [&] {
        for (const auto& i : items())
          if (std::find(known.begin(), known.end(), i) == known.end()) found = i;
        return found.has_value();
      },
      limit);
  return found;
}

bool StatusHost::waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard l(mu_);
      seen = events_;
    }
    if (cond()) return true;
    std::unique_lock l(mu_);
    if (!cv_.wait_until(l, deadline, [&] { return events_ != seen; })) {
      l.unlock();
      return cond();
    }
  }
}

Result<GVariant*> StatusHost::property(const std::string& item, const std::string& name) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (r == nullptr) return failWith<GVariant*>(error);
  GVariant* value = nullptr;
  g_variant_get(r, "(v)", &value);
  g_variant_unref(r);
  return value;
}

Result<std::string> StatusHost::stringProperty(const std::string& item, const std::string& name) {
  auto v = property(item, name);
  if (!v) return Fail(v.error());
  std::string s = g_variant_is_of_type(*v, G_VARIANT_TYPE_STRING) ||
                          g_variant_is_of_type(*v, G_VARIANT_TYPE_OBJECT_PATH)
                      ? g_variant_get_string(*v, nullptr)
                      : g_variant_print(*v, FALSE);
  g_variant_unref(*v);
  return s;
}

Result<StatusHost::Pixmap> StatusHost::icon(const std::string& item) {
  auto v = property(item, "IconPixmap");
  if (!v) return Fail(v.error());
  Pixmap p;
  if (g_variant_n_children(*v) > 0) {
    GVariant* first = g_variant_get_child_value(*v, 0);
    GVariant* bytes = nullptr;
    g_variant_get(first, "(ii@ay)", &p.width, &p.height, &bytes);
    gsize n = 0;
    auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    p.argb.assign(data, data + n);
    g_variant_unref(bytes);
    g_variant_unref(first);
  }
  g_variant_unref(*v);
  return p;
}

Result<std::pair<std::string, std::string>> StatusHost::toolTip(const std::string& item) {
  auto v = property(item, "ToolTip");
  if (!v) return Fail(v.error());
  const char *title = nullptr, *text = nullptr;
  g_variant_get(*v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
  std::pair<std::string, std::string> tip{title, text};
  g_variant_unref(*v);
  return tip;
}

Result<std::vector<MenuRow>> StatusHost::layout(const std::string& item, const std::string& menu) {
  GError* error = nullptr;
  const char* none[] = {nullptr};
  GVariant* r = g_dbus_connection_call_sync(
      bus_, item.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (r == nullptr) return failWith<std::vector<MenuRow>>(error);
  GVariant* root = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuRow> rows;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuRow row;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const char* s = nullptr;
    if (g_variant_dict_lookup(&dict, "type", "&s", &s)) row.type = s;
    if (g_variant_dict_lookup(&dict, "label", "&s", &s)) row.label = s;
    gboolean b;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &b)) row.enabled = b;
    if (g_variant_dict_lookup(&dict, "visible", "b", &b)) row.visible = b;
    int state;
    if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) row.toggle = state;
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
    rows.push_back(row);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(r);
  return rows;
}

Result<void> StatusHost::click(const std::string& item, const std::string& menu, int id) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus_, item.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (r == nullptr) return failWith<void>(error);
  g_variant_unref(r);
  return {};
}

Result<void> StatusHost::serveNotifications(bool on) {
  if (on) return own(bus_, "org.freedesktop.Notifications");
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (r == nullptr) return failWith<void>(error);
  g_variant_unref(r);
  return {};
}

std::vector<Shown> StatusHost::shown() const {
  std::lock_guard l(mu_);
  return shown_;
}

void StatusHost::invoke(uint32_t id, const std::string& key) {
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, key.c_str()), nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace zelk::testing

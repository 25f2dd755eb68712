#include "tray/status_notifier_linux.h"

#include <unistd.h>

namespace zelk {
namespace {

constexpr char kPath[] = "/StatusNotifierItem";
constexpr char kInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interfaceInfo() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

GVariant* pixmapOf(const TrayIcon& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!icon.argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(),
                                                icon.argb.size(), sizeof(uint8_t));
    g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

StatusNotifier::StatusNotifier(GDBusConnection* bus, std::string menuPath,
                               std::function<void()> activate, std::function<void(bool)> hosted)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      menuPath_(std::move(menuPath)),
      activate_(std::move(activate)),
      hosted_(std::move(hosted)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
  static const GDBusInterfaceVTable vtable = {&onMethod, &onProperty, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, kPath, interfaceInfo(), &vtable, this, nullptr,
                                              nullptr);
  owner_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                        nullptr, nullptr, nullptr, nullptr);
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &onWatcher,
                                          nullptr, this, nullptr);
}

StatusNotifier::~StatusNotifier() {
  g_bus_unwatch_name(watch_);
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(bus_, object_);
  g_object_unref(bus_);
}

void StatusNotifier::onWatcher(GDBusConnection* bus, const char*, const char*, gpointer raw) {
  auto* self = static_cast<StatusNotifier*>(raw);
  // The answer does not matter: a watcher that refuses leaves the icon unshown, as none does.
  g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", self->busName_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void StatusNotifier::onMethod(GDBusConnection*, const char*, const char*, const char*,
                              const char* method, GVariant*, GDBusMethodInvocation* call,
                              gpointer raw) {
  auto* self = static_cast<StatusNotifier*>(raw);
  g_dbus_method_invocation_return_value(call, nullptr);
  if (g_str_equal(method, "Activate") && self->activate_) self->activate_();
}

GVariant* StatusNotifier::onProperty(GDBusConnection*, const char*, const char*, const char*,
                                     const char* name, GError** error, gpointer raw) {
  auto* self = static_cast<StatusNotifier*>(raw);
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("zelk");
  if (n == "Title") return g_variant_new_string("ZELK");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string("");
  if (n == "IconPixmap") return pixmapOf(self->icon_);
  if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (n == "Menu") return g_variant_new_object_path(self->menuPath_.c_str());
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", pixmapOf({}), self->tipTitle_.c_str(),
                         self->tipText_.c_str());
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void StatusNotifier::signal(const char* name) {
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kInterface, name, nullptr, nullptr);
}

void StatusNotifier::setIcon(const TrayIcon& icon) {
  if (icon.argb == icon_.argb && icon.width == icon_.width) return;
  icon_ = icon;
  signal("NewIcon");
}

void StatusNotifier::setToolTip(const std::string& title, const std::string& text) {
  if (title == tipTitle_ && text == tipText_) return;
  tipTitle_ = title;
  tipText_ = text;
  signal("NewToolTip");
}

}  // namespace zelk

// Private to the GNOME backend's *_gnome.cpp files: the table of the GLib, GObject and GIO
// functions it calls, loaded at the first use (so that a process that never reaches a desktop
// operation maps none of them), under the functions' own names (macros below). Only the
// *_gnome.cpp files include it.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "base/error.h"

// Every GLib function the backend calls, with the library it comes from.
#define ZELK_GIO_FUNCTIONS(F)                           \
  F(glib, g_error_free)                                 \
  F(glib, g_free)                                       \
  F(glib, g_main_context_acquire)                       \
  F(glib, g_main_context_invoke)                        \
  F(glib, g_main_context_new)                           \
  F(glib, g_main_context_pop_thread_default)            \
  F(glib, g_main_context_push_thread_default)           \
  F(glib, g_main_context_release)                       \
  F(glib, g_main_context_unref)                         \
  F(glib, g_main_loop_new)                              \
  F(glib, g_main_loop_quit)                             \
  F(glib, g_main_loop_run)                              \
  F(glib, g_main_loop_unref)                            \
  F(glib, g_variant_get)                                \
  F(glib, g_variant_get_boolean)                        \
  F(glib, g_variant_get_child_value)                    \
  F(glib, g_variant_get_double)                         \
  F(glib, g_variant_get_int32)                          \
  F(glib, g_variant_get_string)                         \
  F(glib, g_variant_get_type_string)                    \
  F(glib, g_variant_get_uint32)                         \
  F(glib, g_variant_lookup_value)                       \
  F(glib, g_variant_n_children)                         \
  F(glib, g_variant_new)                                \
  F(glib, g_variant_new_parsed)                         \
  F(glib, g_variant_ref_sink)                           \
  F(glib, g_variant_unref)                              \
  F(gobject, g_object_unref)                            \
  F(gio, g_dbus_address_get_for_bus_sync)               \
  F(gio, g_dbus_connection_call_sync)                   \
  F(gio, g_dbus_connection_call_with_unix_fd_list_sync) \
  F(gio, g_dbus_connection_close_sync)                  \
  F(gio, g_dbus_connection_is_closed)                   \
  F(gio, g_dbus_connection_new_for_address_sync)        \
  F(gio, g_dbus_connection_signal_subscribe)            \
  F(gio, g_dbus_connection_signal_unsubscribe)          \
  F(gio, g_unix_fd_list_get)

namespace zelk::gnome {

struct Gio {
#define ZELK_GIO_MEMBER(lib, name) decltype(&::name) name = nullptr;
  ZELK_GIO_FUNCTIONS(ZELK_GIO_MEMBER)
#undef ZELK_GIO_MEMBER
};

// Loads the libraries once (any thread); fails, then and later, with
// "библиотеки GLib/GIO не загружаются: <why>".
Result<void> loadGio();
// The functions; only once loadGio has succeeded.
const Gio& gio();

}  // namespace zelk::gnome

// One line per function of ZELK_GIO_FUNCTIONS: a line without its function does not compile,
// a function without its line does not link (the program is not linked with GLib).
#ifndef ZELK_GNOME_LOADER
#define g_error_free ::zelk::gnome::gio().g_error_free
#define g_free ::zelk::gnome::gio().g_free
#define g_main_context_acquire ::zelk::gnome::gio().g_main_context_acquire
#define g_main_context_invoke ::zelk::gnome::gio().g_main_context_invoke
#define g_main_context_new ::zelk::gnome::gio().g_main_context_new
#define g_main_context_pop_thread_default ::zelk::gnome::gio().g_main_context_pop_thread_default
#define g_main_context_push_thread_default ::zelk::gnome::gio().g_main_context_push_thread_default
#define g_main_context_release ::zelk::gnome::gio().g_main_context_release
#define g_main_context_unref ::zelk::gnome::gio().g_main_context_unref
#define g_main_loop_new ::zelk::gnome::gio().g_main_loop_new
#define g_main_loop_quit ::zelk::gnome::gio().g_main_loop_quit
#define g_main_loop_run ::zelk::gnome::gio().g_main_loop_run
#define g_main_loop_unref ::zelk::gnome::gio().g_main_loop_unref
#define g_variant_get ::zelk::gnome::gio().g_variant_get
#define g_variant_get_boolean ::zelk::gnome::gio().g_variant_get_boolean
#define g_variant_get_child_value ::zelk::gnome::gio().g_variant_get_child_value
#define g_variant_get_double ::zelk::gnome::gio().g_variant_get_double
#define g_variant_get_int32 ::zelk::gnome::gio().g_variant_get_int32
#define g_variant_get_string ::zelk::gnome::gio().g_variant_get_string
#define g_variant_get_type_string ::zelk::gnome::gio().g_variant_get_type_string
#define g_variant_get_uint32 ::zelk::gnome::gio().g_variant_get_uint32
#define g_variant_lookup_value ::zelk::gnome::gio().g_variant_lookup_value
#define g_variant_n_children ::zelk::gnome::gio().g_variant_n_children
#define g_variant_new ::zelk::gnome::gio().g_variant_new
#define g_variant_new_parsed ::zelk::gnome::gio().g_variant_new_parsed
#define g_variant_ref_sink ::zelk::gnome::gio().g_variant_ref_sink
#define g_variant_unref ::zelk::gnome::gio().g_variant_unref
#define g_object_unref ::zelk::gnome::gio().g_object_unref
#define g_dbus_address_get_for_bus_sync ::zelk::gnome::gio().g_dbus_address_get_for_bus_sync
#define g_dbus_connection_call_sync ::zelk::gnome::gio().g_dbus_connection_call_sync
#define g_dbus_connection_call_with_unix_fd_list_sync \
  ::zelk::gnome::gio().g_dbus_connection_call_with_unix_fd_list_sync
#define g_dbus_connection_close_sync ::zelk::gnome::gio().g_dbus_connection_close_sync
#define g_dbus_connection_is_closed ::zelk::gnome::gio().g_dbus_connection_is_closed
#define g_dbus_connection_new_for_address_sync \
  ::zelk::gnome::gio().g_dbus_connection_new_for_address_sync
#define g_dbus_connection_signal_subscribe ::zelk::gnome::gio().g_dbus_connection_signal_subscribe
#define g_dbus_connection_signal_unsubscribe \
  ::zelk::gnome::gio().g_dbus_connection_signal_unsubscribe
#define g_unix_fd_list_get ::zelk::gnome::gio().g_unix_fd_list_get
#endif

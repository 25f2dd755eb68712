// Private to the wlroots backend's *_wayland_linux.cpp files: libwayland-client's table, the
// protocols' client code, and one connection to the compositor with the globals it offers.
//
// libwayland-client is loaded at the first connection (loadWayland), so that a process that
// never uses the desktop never maps it, and the program is not linked with it. The protocols'
// client code that wayland-scanner generates is inline functions calling wl_proxy_*; below,
// after libwayland's own declarations, each of those names becomes the table's entry, so the
// generated code calls through the table as it is and nothing of it is rewritten. The
// interfaces' tables (wl_*_interface) are generated into the program too (cmake/wayland.cmake).
#pragma once

#include <wayland-client-core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "desktop/desktop.h"

// Every libwayland-client function the backend and the generated code call.
#define ZELK_WAYLAND_FUNCTIONS(F) \
  F(wl_display_cancel_read)       \
  F(wl_display_connect)           \
  F(wl_display_disconnect)        \
  F(wl_display_dispatch)          \
  F(wl_display_dispatch_pending)  \
  F(wl_display_flush)             \
  F(wl_display_get_error)         \
  F(wl_display_get_fd)            \
  F(wl_display_prepare_read)      \
  F(wl_display_read_events)       \
  F(wl_display_roundtrip)         \
  F(wl_proxy_add_listener)        \
  F(wl_proxy_destroy)             \
  F(wl_proxy_get_user_data)       \
  F(wl_proxy_get_version)         \
  F(wl_proxy_marshal_flags)       \
  F(wl_proxy_set_user_data)

namespace zelk::wl {

struct Wayland {
#define ZELK_WAYLAND_MEMBER(name) decltype(&::name) name = nullptr;
  ZELK_WAYLAND_FUNCTIONS(ZELK_WAYLAND_MEMBER)
#undef ZELK_WAYLAND_MEMBER
};

// Loads the library once (any thread); fails, then and later, with
// "библиотека Wayland (libwayland-client) не загружается: <why>".
Result<void> loadWayland();
// The functions; only once loadWayland has succeeded.
const Wayland& wayland();

}  // namespace zelk::wl

// One line per function of ZELK_WAYLAND_FUNCTIONS: a line without its function does not
// compile, a function without its line does not link.
#ifndef ZELK_WAYLAND_LOADER
#define wl_display_cancel_read ::zelk::wl::wayland().wl_display_cancel_read
#define wl_display_connect ::zelk::wl::wayland().wl_display_connect
#define wl_display_disconnect ::zelk::wl::wayland().wl_display_disconnect
#define wl_display_dispatch ::zelk::wl::wayland().wl_display_dispatch
#define wl_display_dispatch_pending ::zelk::wl::wayland().wl_display_dispatch_pending
#define wl_display_flush ::zelk::wl::wayland().wl_display_flush
#define wl_display_get_error ::zelk::wl::wayland().wl_display_get_error
#define wl_display_get_fd ::zelk::wl::wayland().wl_display_get_fd
#define wl_display_prepare_read ::zelk::wl::wayland().wl_display_prepare_read
#define wl_display_read_events ::zelk::wl::wayland().wl_display_read_events
#define wl_display_roundtrip ::zelk::wl::wayland().wl_display_roundtrip
#define wl_proxy_add_listener ::zelk::wl::wayland().wl_proxy_add_listener
#define wl_proxy_destroy ::zelk::wl::wayland().wl_proxy_destroy
#define wl_proxy_get_user_data ::zelk::wl::wayland().wl_proxy_get_user_data
#define wl_proxy_get_version ::zelk::wl::wayland().wl_proxy_get_version
#define wl_proxy_marshal_flags ::zelk::wl::wayland().wl_proxy_marshal_flags
#define wl_proxy_set_user_data ::zelk::wl::wayland().wl_proxy_set_user_data
#endif

// The generated code, compiled with the names above.
#include <wayland-client-protocol.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace zelk::wl {

// One output: its place and size in the compositor's layout (logical units, which are our
// points), its current mode in pixels, and its place in the shared plane.
struct Output {
  wl_output* output = nullptr;
  std::string name;
  int32_t lx = 0, ly = 0, lw = 0, lh = 0;  // logical
  int32_t pw = 0, ph = 0;                  // pixels of the current mode
  int32_t scale = 1;                       // wl_output's integer scale
  int32_t transform = 0;
  Monitor plane;
};

// A global the compositor announced.
struct Global {
  uint32_t name = 0, version = 0;
  std::string interface;
};

// One connection to platform().waylandDisplay, closed with the object; one thread at a time.
// Open reads the registry and the outputs (with xdg-output's logical layout where offered).
class Connection {
 public:
  // Fails with "сеанс Wayland «<display>» не открывается", or as loadWayland.
  static Result<std::unique_ptr<Connection>> Open();
  static Result<std::unique_ptr<Connection>> Open(const std::string& display);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* get() const { return display_; }
  // Waits until the compositor has handled every request so far and its events are handled.
  Result<void> Roundtrip();
  // Handles the next batch of events, waiting for it.
  Result<void> Dispatch();

  // The global of `interface` bound at up to `version`, null when the compositor has none.
  void* Bind(const wl_interface* interface, uint32_t version);
  bool Has(const char* interface) const;
  // The version the compositor offers of `interface`; 0 without it.
  uint32_t VersionOf(const char* interface) const;
  // The first seat, bound at the first call; null without one.
  wl_seat* Seat();

  // The outputs, the primary first (the one at the layout's origin, else the first
  // announced), each with its rectangle of the plane.
  const std::vector<Output>& outputs() const { return outputs_; }
  // The bounding box of all outputs in layout coordinates.
  struct Box {
    int32_t x = 0, y = 0, w = 0, h = 0;
  };
  Box layoutBox() const;

  // "связь с композитором Wayland потеряна".
  static Error Lost();

 private:
  Connection() = default;
  Result<void> readOutputs();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zxdg_output_manager_v1* xdgOutputs_ = nullptr;
  std::vector<Global> globals_;
  std::vector<Output> outputs_;
  std::vector<void*> bound_;  // proxies of Bind, destroyed with the connection

  friend struct RegistryEvents;
};

// The failure of an operation whose protocol the compositor does not offer: "<what>: композитор
// не поддерживает <protocol>".
Error missing(const std::string& what, const char* protocol);

// Milliseconds of a steady clock, as events' time stamps.
uint32_t nowMs();

// An anonymous shared-memory file of `size` bytes (memfd), or -1.
int sharedFile(size_t size);

// One key of a keymap of ours: its keysym, and the one under shift (0: the same).
struct KeymapKey {
  uint32_t lower = 0, upper = 0;
};
// The xkb keymap text of `keys`, the i-th on key code 9 + i (evdev's 1 + i); Shift_L,
// Control_L, Alt_L and Super_L are the modifiers Shift, Control, Mod1 and Mod4.
std::string keymapText(const std::vector<KeymapKey>& keys);

// The parts behind the backend, each on a connection of its own (desktop/desktop.h has the
// contracts).
std::vector<Monitor> displays();
Result<Shot> screenshot(int screen, int max);
Result<void> movePointer(Point to);
Result<void> click(Point at, MouseButton button, bool twice);
Result<void> drag(Point from, Point to);
Result<void> scroll(Point at, double dx, double dy);
Result<void> pressKeys(const std::string& combo);
Result<void> typeText(const std::string& text);
Result<std::vector<winInfo>> topWindows();
Result<std::string> focus(uint64_t hwnd, std::string_view title);

// A window as sway's tree has it: its container's id, its process, its title and application
// id, its rectangle in layout coordinates.
struct SwayWindow {
  int64_t id = 0, pid = 0;
  std::string title, appId;
  int64_t x = 0, y = 0, w = 0, h = 0;
};
// The windows of the sway whose IPC socket is `socket`, in the tree's order; empty without an
// answer.
std::vector<SwayWindow> swayWindows(const std::string& socket);

// The selection of wlr-data-control. Set starts an owner on a thread of its own, with a
// connection of its own, that serves the text until another client (or a later Set) takes
// the selection; the owners end when the object goes. Get reads on a connection of its own.
// Any thread; the calls are serialised by the lock.
class Clipboard {
 public:
  Clipboard();
  ~Clipboard();
  Result<std::string> Get();
  Result<void> Set(const std::string& text);

 private:
  class Owner;
  Mutex mu_;
  std::vector<std::unique_ptr<Owner>> owners_ GUARDED_BY(mu_);
};

}  // namespace zelk::wl

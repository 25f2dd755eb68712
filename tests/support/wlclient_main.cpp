// The Wayland test client: one xdg-shell window drawn with the pattern of xpattern.h in a
// wl_shm buffer, at whatever size the compositor configures. It writes what it receives as
// JSON lines on its output: "ready" once the compositor has shown a frame at the size it
// gave, "focus"
// (keyboard enter and leave), "motion" and "button" (surface coordinates), "axis", "key"
// (the key's keysym without modifiers, the text it types, the modifiers held), and "synced"
// after a round trip the "sync" command asks for. Commands come as JSON lines on its input;
// it ends at the end of the input. Argument: {"title": ..., "app_id": ...}, and "rgba": a
// file of "rgba_w" × "rgba_h" RGBA pixels to draw instead of the pattern (cut to the window).
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "xdg-shell-client-protocol.h"
#include "xpattern.h"

using Json = nlohmann::json;

namespace {

struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  int w = 400, h = 300;
  bool sized = false;  // the compositor has given the window its size
  bool readySent = false;
  double px = 0, py = 0;  // the pointer, in surface coordinates
  int held = 0;           // buttons down
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  std::string rgba;  // a picture to draw, else the pattern
  int rgbaW = 0, rgbaH = 0;
};

void emit(const Json& j) {
  std::string line = j.dump() + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

void draw(Client& c) {
  const int stride = c.w * 4;
  const size_t size = size_t(stride) * c.h;
  int fd = memfd_create("wlclient", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, off_t(size)) != 0) return;
  auto* px = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  for (int y = 0; y < c.h; y++) {
    for (int x = 0; x < c.w; x++) {
      std::array<uint8_t, 3> rgb = {0, 0, 0};
      if (c.rgba.empty()) {
        rgb = zelk::testing::patternColor(0, x, y);
      } else if (x < c.rgbaW && y < c.rgbaH) {
        const char* q = &c.rgba[(size_t(y) * c.rgbaW + x) * 4];
        rgb = {uint8_t(q[0]), uint8_t(q[1]), uint8_t(q[2])};
      }
      uint8_t* p = px + size_t(y) * stride + x * 4;
      p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 255;  // XRGB8888, little-endian
    }
  }
  munmap(px, size);
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, int32_t(size));
  close(fd);
  if (c.buffer != nullptr) wl_buffer_destroy(c.buffer);
  c.buffer = wl_shm_pool_create_buffer(pool, 0, c.w, c.h, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  wl_surface_attach(c.surface, c.buffer, 0, 0);
  wl_surface_damage(c.surface, 0, 0, c.w, c.h);
}

void frameDone(void* data, wl_callback* cb, uint32_t) {
  auto* c = static_cast<Client*>(data);
  wl_callback_destroy(cb);
  if (c->readySent || !c->sized) return;
  c->readySent = true;
  emit({{"ev", "ready"}, {"w", c->w}, {"h", c->h}});
}
const wl_callback_listener kFrame = {frameDone};

void registryGlobal(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
  auto* c = static_cast<Client*>(data);
  if (strcmp(iface, wl_compositor_interface.name) == 0) {
    c->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
  } else if (strcmp(iface, wl_shm_interface.name) == 0) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  } else if (strcmp(iface, wl_seat_interface.name) == 0 && c->seat == nullptr) {
    c->seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 5));
  } else if (strcmp(iface, xdg_wm_base_interface.name) == 0) {
    c->wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
  }
}
void registryRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {registryGlobal, registryRemove};

void wmPing(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm = {wmPing};

void surfaceConfigure(void* data, xdg_surface* s, uint32_t serial) {
  auto* c = static_cast<Client*>(data);
  xdg_surface_ack_configure(s, serial);
  draw(*c);
  // Ready at the first frame shown at the compositor's size.
  if (c->sized && !c->readySent) wl_callback_add_listener(wl_surface_frame(c->surface), &kFrame, c);
  wl_surface_commit(c->surface);
  emit({{"ev", "configure"}, {"w", c->w}, {"h", c->h}});
}
const xdg_surface_listener kXdgSurface = {surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
  auto* c = static_cast<Client*>(data);
  if (w > 0) c->w = w;
  if (h > 0) c->h = h;
  if (w > 0 && h > 0) c->sized = true;
}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel = {toplevelConfigure, toplevelClose, toplevelBounds,
                                         toplevelCapabilities};

double fixed(wl_fixed_t v) { return wl_fixed_to_double(v); }

void pointerAt(void* data, wl_fixed_t x, wl_fixed_t y) {
  auto* c = static_cast<Client*>(data);
  c->px = fixed(x), c->py = fixed(y);
  emit({{"ev", "motion"}, {"x", c->px}, {"y", c->py}, {"held", c->held}});
}
void pointerEnter(void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  pointerAt(data, x, y);
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  pointerAt(data, x, y);
}
void pointerButton(void* data, wl_pointer*, uint32_t, uint32_t time, uint32_t button,
                   uint32_t state) {
  auto* c = static_cast<Client*>(data);
  c->held += state == WL_POINTER_BUTTON_STATE_PRESSED ? 1 : -1;
  emit({{"ev", "button"},
        {"time", time},
        {"button", button},
        {"press", state == WL_POINTER_BUTTON_STATE_PRESSED},
        {"x", c->px},
        {"y", c->py}});
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  emit({{"ev", "axis"},
        {"axis", axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? "v" : "h"},
        {"value", fixed(value)}});
}
void pointerFrame(void*, wl_pointer*) {}
void pointerSource(void*, wl_pointer*, uint32_t) {}
void pointerStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointer = {pointerEnter,    pointerLeave,   pointerMotion, pointerButton,
                                      pointerAxis,     pointerFrame,   pointerSource, pointerStop,
                                      pointerDiscrete, pointerDiscrete};

void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto* c = static_cast<Client*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return;
  xkb_keymap* km = xkb_keymap_new_from_string(
      c->xkb, static_cast<const char*>(p), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(p, size);
  if (km == nullptr) {
    emit({{"ev", "keymap"}, {"ok", false}});
    return;
  }
  if (c->state != nullptr) xkb_state_unref(c->state);
  if (c->keymap != nullptr) xkb_keymap_unref(c->keymap);
  c->keymap = km;
  c->state = xkb_state_new(km);
}
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
  emit({{"ev", "focus"}, {"in", true}});
}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {
  emit({{"ev", "focus"}, {"in", false}});
}
void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto* c = static_cast<Client*>(data);
  if (c->state == nullptr) return;
  const xkb_keycode_t code = key + 8;
  Json mods = Json::array();
  for (const char* m :
       {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT, XKB_MOD_NAME_LOGO}) {
    if (xkb_state_mod_name_is_active(c->state, m, XKB_STATE_MODS_EFFECTIVE) > 0) mods.push_back(m);
  }
  const xkb_keysym_t* syms = nullptr;
  std::string base;
  if (xkb_keymap_key_get_syms_by_level(c->keymap, code, 0, 0, &syms) > 0) {
    char name[64];
    xkb_keysym_get_name(syms[0], name, sizeof name);
    base = name;
  }
  char text[64] = "";
  xkb_state_key_get_utf8(c->state, code, text, sizeof text);
  emit({{"ev", "key"},
        {"press", state == WL_KEYBOARD_KEY_STATE_PRESSED},
        {"base", base},
        {"text", text},
        {"mods", mods}});
}
void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                       uint32_t locked, uint32_t group) {
  auto* c = static_cast<Client*>(data);
  if (c->state != nullptr) xkb_state_update_mask(c->state, depressed, latched, locked, 0, 0, group);
}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                        keyboardKey,    keyboardModifiers, keyboardRepeat};

void seatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
  static bool pointer = false, keyboard = false;
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
    pointer = true;
    wl_pointer_add_listener(wl_seat_get_pointer(seat), &kPointer, data);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
    keyboard = true;
    wl_keyboard_add_listener(wl_seat_get_keyboard(seat), &kKeyboard, data);
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {seatCapabilities, seatName};

}  // namespace

int main(int argc, char** argv) {
  const Json args = argc > 1 ? Json::parse(argv[1], nullptr, false) : Json::object();
  Client c;
  if (args.contains("rgba")) {
    std::ifstream f(args["rgba"].get<std::string>(), std::ios::binary);
    c.rgba.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    c.rgbaW = args.value("rgba_w", 0), c.rgbaH = args.value("rgba_h", 0);
    if (c.rgba.size() < size_t(c.rgbaW) * c.rgbaH * 4) c.rgba.clear();
  }
  c.display = wl_display_connect(nullptr);
  if (c.display == nullptr) {
    fprintf(stderr, "wlclient: no compositor\n");
    return 1;
  }
  wl_registry_add_listener(wl_display_get_registry(c.display), &kRegistry, &c);
  wl_display_roundtrip(c.display);
  if (c.compositor == nullptr || c.shm == nullptr || c.wm == nullptr || c.seat == nullptr) {
    fprintf(stderr, "wlclient: globals missing\n");
    return 1;
  }
  xdg_wm_base_add_listener(c.wm, &kWm, &c);
  wl_seat_add_listener(c.seat, &kSeat, &c);
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xsurface = xdg_wm_base_get_xdg_surface(c.wm, c.surface);
  xdg_surface_add_listener(c.xsurface, &kXdgSurface, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xsurface);
  xdg_toplevel_add_listener(c.toplevel, &kToplevel, &c);
  xdg_toplevel_set_title(c.toplevel, args.value("title", "wlclient").c_str());
  xdg_toplevel_set_app_id(c.toplevel, args.value("app_id", "zelk.wlclient").c_str());
  wl_surface_commit(c.surface);

  std::string input;
  for (;;) {
    while (wl_display_prepare_read(c.display) != 0) wl_display_dispatch_pending(c.display);
    wl_display_flush(c.display);
    pollfd p[2] = {{wl_display_get_fd(c.display), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      wl_display_cancel_read(c.display);
      continue;
    }
    if (p[0].revents != 0) {
      if (wl_display_read_events(c.display) < 0) return 1;
    } else {
      wl_display_cancel_read(c.display);
    }
    if (wl_display_dispatch_pending(c.display) < 0) return 1;
    if (p[1].revents == 0) continue;
    char buf[4096];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    input.append(buf, size_t(n));
    for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
      const Json cmd = Json::parse(input.substr(0, nl), nullptr, false);
      input.erase(0, nl + 1);
      if (!cmd.is_object()) continue;
      if (cmd.value("cmd", "") == "sync") {
        wl_display_roundtrip(c.display);
        emit({{"ev", "synced"}});
      }
    }
  }
}

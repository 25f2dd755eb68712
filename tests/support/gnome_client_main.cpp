// The test client on a Wayland compositor: one fullscreen xdg-shell window painted in four
// coloured quarters (gnome_client.h names them), that reports on standard output, a line per
// event:
//   ready <w> <h>            the first picture is on the screen
//   keyboard                 a keyboard's map came (the seat has a keyboard)
//   focus, blur              the window got or lost the keyboard focus
//   click <x> <y> <button>   a pointer button went down at the surface point (evdev code)
//   scroll <axis> <steps>    wheel steps (axis 0 vertical, 1 horizontal; positive down/right)
//   key <keysym> <mods>      a key other than a modifier went down: its keysym's name and the
//                            modifiers held ("-" if none)
//   text <json string>       the text that key typed, when no ctrl, alt or super is held
//   paste <json string>      ctrl+v read the clipboard's text
// Usage: gnome_client [width height] — the size drawn until the compositor configures one.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {

struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_seat* seat = nullptr;
  wl_data_device_manager* dataManager = nullptr;
  wl_data_device* dataDevice = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  int w = 1280, h = 800;
  int pendingW = 0, pendingH = 0;
  bool ready = false;
  double px = 0, py = 0;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  wl_data_offer* selection = nullptr;
  std::vector<std::pair<wl_data_offer*, std::vector<std::string>>> offers;
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The quarters: top-left red, top-right green, bottom-left blue, bottom-right yellow.
uint32_t colourAt(const Client& c, int x, int y) {
  const bool right = x >= c.w / 2, bottom = y >= c.h / 2;
  if (!right && !bottom) return 0xffe02828;
  if (right && !bottom) return 0xff28c83c;
  if (!right && bottom) return 0xff283cdc;
  return 0xffe6d228;
}

void paint(Client& c) {
  const int stride = c.w * 4, size = stride * c.h;
  int fd = memfd_create("zelk-gnome-client", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) < 0) std::exit(2);
  auto* px = static_cast<uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  for (int y = 0; y < c.h; y++) {
    for (int x = 0; x < c.w; x++) px[y * c.w + x] = colourAt(c, x, y);
  }
  munmap(px, size);
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, size);
  if (c.buffer != nullptr) wl_buffer_destroy(c.buffer);
  c.buffer = wl_shm_pool_create_buffer(pool, 0, c.w, c.h, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(c.surface, c.buffer, 0, 0);
  wl_surface_damage(c.surface, 0, 0, c.w, c.h);
}

const wl_callback_listener kFrame = {
    .done =
        [](void* data, wl_callback* cb, uint32_t) {
          auto& c = *static_cast<Client*>(data);
          wl_callback_destroy(cb);
          if (!c.ready) say("ready " + std::to_string(c.w) + " " + std::to_string(c.h));
          c.ready = true;
        },
};

const xdg_surface_listener kXdgSurface = {
    .configure =
        [](void* data, xdg_surface* s, uint32_t serial) {
          auto& c = *static_cast<Client*>(data);
          xdg_surface_ack_configure(s, serial);
          if (c.pendingW > 0 && c.pendingH > 0) c.w = c.pendingW, c.h = c.pendingH;
          paint(c);
          wl_callback_add_listener(wl_surface_frame(c.surface), &kFrame, &c);
          wl_surface_commit(c.surface);
        },
};

const xdg_toplevel_listener kToplevel = {
    .configure =
        [](void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
          auto& c = *static_cast<Client*>(data);
          c.pendingW = w, c.pendingH = h;
        },
    .close = [](void*, xdg_toplevel*) { std::exit(0); },
    .configure_bounds = [](void*, xdg_toplevel*, int32_t, int32_t) {},
    .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
};

const xdg_wm_base_listener kWm = {
    .ping = [](void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); },
};

const wl_pointer_listener kPointer = {
    .enter =
        [](void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
          auto& c = *static_cast<Client*>(data);
          c.px = wl_fixed_to_double(x), c.py = wl_fixed_to_double(y);
        },
    .leave = [](void*, wl_pointer*, uint32_t, wl_surface*) {},
    .motion =
        [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
          auto& c = *static_cast<Client*>(data);
          c.px = wl_fixed_to_double(x), c.py = wl_fixed_to_double(y);
        },
    .button =
        [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
          auto& c = *static_cast<Client*>(data);
          if (state != WL_POINTER_BUTTON_STATE_PRESSED) return;
          say("click " + std::to_string(int(c.px)) + " " + std::to_string(int(c.py)) + " " +
              std::to_string(button));
        },
    .axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, uint32_t, uint32_t) {},
    .axis_discrete =
        [](void*, wl_pointer*, uint32_t axis, int32_t steps) {
          say("scroll " + std::to_string(axis) + " " + std::to_string(steps));
        },
    .axis_value120 = [](void*, wl_pointer*, uint32_t, int32_t) {},
};

const wl_data_offer_listener kOffer = {
    .offer =
        [](void* data, wl_data_offer* offer, const char* mime) {
          auto& c = *static_cast<Client*>(data);
          for (auto& [o, types] : c.offers) {
            if (o == offer) types.push_back(mime);
          }
        },
    .source_actions = [](void*, wl_data_offer*, uint32_t) {},
    .action = [](void*, wl_data_offer*, uint32_t) {},
};

const wl_data_device_listener kDataDevice = {
    .data_offer =
        [](void* data, wl_data_device*, wl_data_offer* offer) {
          auto& c = *static_cast<Client*>(data);
          c.offers.push_back({offer, {}});
          wl_data_offer_add_listener(offer, &kOffer, &c);
        },
    .enter = [](void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                wl_data_offer*) {},
    .leave = [](void*, wl_data_device*) {},
    .motion = [](void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {},
    .drop = [](void*, wl_data_device*) {},
    .selection =
        [](void* data, wl_data_device*, wl_data_offer* offer) {
          auto& c = *static_cast<Client*>(data);
          if (c.selection != nullptr && c.selection != offer) {
            std::erase_if(c.offers, [&](const auto& o) { return o.first == c.selection; });
            wl_data_offer_destroy(c.selection);
          }
          c.selection = offer;
        },
};

// The clipboard's text, read from the selection's offer.
std::string pasted(Client& c) {
  if (c.selection == nullptr) return "";
  std::string type;
  for (auto& [o, types] : c.offers) {
    if (o != c.selection) continue;
    for (const char* want : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
      for (const auto& t : types) {
        if (type.empty() && t == want) type = t;
      }
    }
  }
  if (type.empty()) return "";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) return "";
  wl_data_offer_receive(c.selection, type.c_str(), fds[1]);
  close(fds[1]);
  wl_display_flush(c.display);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fds[0]);
  return out;
}

std::string mods(Client& c) {
  std::string out;
  for (auto [name, label] :
       {std::pair{XKB_MOD_NAME_CTRL, "ctrl"}, std::pair{XKB_MOD_NAME_SHIFT, "shift"},
        std::pair{XKB_MOD_NAME_ALT, "alt"}, std::pair{XKB_MOD_NAME_LOGO, "super"}}) {
    if (xkb_state_mod_name_is_active(c.state, name, XKB_STATE_MODS_EFFECTIVE) > 0) {
      out += (out.empty() ? "" : "+") + std::string(label);
    }
  }
  return out.empty() ? "-" : out;
}

const wl_keyboard_listener kKeyboard = {
    .keymap =
        [](void* data, wl_keyboard*, uint32_t, int32_t fd, uint32_t size) {
          auto& c = *static_cast<Client*>(data);
          void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
          close(fd);
          if (map == MAP_FAILED) return;
          if (c.state != nullptr) xkb_state_unref(c.state);
          if (c.keymap != nullptr) xkb_keymap_unref(c.keymap);
          c.keymap =
              xkb_keymap_new_from_string(c.xkb, static_cast<const char*>(map),
                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
          munmap(map, size);
          c.state = c.keymap != nullptr ? xkb_state_new(c.keymap) : nullptr;
          if (c.state != nullptr) say("keyboard");
        },
    .enter = [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { say("focus"); },
    .leave = [](void*, wl_keyboard*, uint32_t, wl_surface*) { say("blur"); },
    .key =
        [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
          auto& c = *static_cast<Client*>(data);
          if (c.state == nullptr || state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
          const xkb_keycode_t code = key + 8;
          const xkb_keysym_t sym = xkb_state_key_get_one_sym(c.state, code);
          if (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) return;  // a modifier
          char name[64];
          xkb_keysym_get_name(sym, name, sizeof name);
          const std::string held = mods(c);
          say(std::string("key ") + name + " " + held);
          const bool command = held.find("ctrl") != std::string::npos ||
                               held.find("alt") != std::string::npos ||
                               held.find("super") != std::string::npos;
          if (command) {
            if (held == "ctrl" && sym == XKB_KEY_v)
              say("paste " + nlohmann::json(pasted(c)).dump());
            return;
          }
          char text[64];
          if (xkb_state_key_get_utf8(c.state, code, text, sizeof text) > 0) {
            say("text " + nlohmann::json(std::string(text)).dump());
          }
        },
    .modifiers =
        [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
           uint32_t locked, uint32_t group) {
          auto& c = *static_cast<Client*>(data);
          if (c.state != nullptr)
            xkb_state_update_mask(c.state, depressed, latched, locked, 0, 0, group);
        },
    .repeat_info = [](void*, wl_keyboard*, int32_t, int32_t) {},
};

const wl_seat_listener kSeat = {
    .capabilities =
        [](void* data, wl_seat* seat, uint32_t caps) {
          auto& c = *static_cast<Client*>(data);
          if ((caps & WL_SEAT_CAPABILITY_POINTER) && c.pointer == nullptr) {
            c.pointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(c.pointer, &kPointer, &c);
          }
          if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && c.keyboard == nullptr) {
            c.keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(c.keyboard, &kKeyboard, &c);
          }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener kRegistry = {
    .global =
        [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
          auto& c = *static_cast<Client*>(data);
          const std::string i = iface;
          if (i == wl_compositor_interface.name) {
            c.compositor =
                static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
          } else if (i == wl_shm_interface.name) {
            c.shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
          } else if (i == xdg_wm_base_interface.name) {
            c.wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(c.wm, &kWm, &c);
          } else if (i == wl_seat_interface.name && c.seat == nullptr) {
            c.seat = static_cast<wl_seat*>(
                wl_registry_bind(r, name, &wl_seat_interface, std::min(version, 5u)));
            wl_seat_add_listener(c.seat, &kSeat, &c);
          } else if (i == wl_data_device_manager_interface.name) {
            c.dataManager = static_cast<wl_data_device_manager*>(wl_registry_bind(
                r, name, &wl_data_device_manager_interface, std::min(version, 3u)));
          }
        },
    .global_remove = [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

int main(int argc, char** argv) {
  Client c;
  if (argc >= 3) c.w = std::atoi(argv[1]), c.h = std::atoi(argv[2]);
  c.display = wl_display_connect(nullptr);
  if (c.display == nullptr) {
    std::fprintf(stderr, "gnome_client: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &kRegistry, &c);
  wl_display_roundtrip(c.display);
  if (c.compositor == nullptr || c.shm == nullptr || c.wm == nullptr) {
    std::fprintf(stderr,
                 "gnome_client: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  if (c.dataManager != nullptr && c.seat != nullptr) {
    c.dataDevice = wl_data_device_manager_get_data_device(c.dataManager, c.seat);
    wl_data_device_add_listener(c.dataDevice, &kDataDevice, &c);
  }
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xsurface = xdg_wm_base_get_xdg_surface(c.wm, c.surface);
  xdg_surface_add_listener(c.xsurface, &kXdgSurface, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xsurface);
  xdg_toplevel_add_listener(c.toplevel, &kToplevel, &c);
  xdg_toplevel_set_title(c.toplevel, "zelk-gnome-client");
  xdg_toplevel_set_fullscreen(c.toplevel, nullptr);
  wl_surface_commit(c.surface);
  while (wl_display_dispatch(c.display) >= 0) {
  }
  return 0;
}

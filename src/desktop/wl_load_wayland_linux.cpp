// Loads libwayland-client at the first connection and fills the function table.
#define ZELK_WAYLAND_LOADER
#include <dlfcn.h>

#include <optional>

#include "desktop/wl_wayland.h"

namespace zelk::wl {

namespace {

constexpr char kLibrary[] = "libwayland-client.so.0";
constexpr char kNotLoaded[] = "библиотека Wayland (libwayland-client) не загружается: ";

struct Loaded {
  Wayland fns;
  std::optional<Error> failure;
};

// The library stays loaded for the process's life.
Loaded load() {
  Loaded l;
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    l.failure = Error(kNotLoaded + std::string(dlerror()));
    return l;
  }
#define ZELK_WAYLAND_RESOLVE(name)                                           \
  l.fns.name = reinterpret_cast<decltype(l.fns.name)>(dlsym(handle, #name)); \
  if (l.fns.name == nullptr) {                                               \
    l.failure = Error(kNotLoaded + std::string(kLibrary) + " без " #name);   \
    return l;                                                                \
  }
  ZELK_WAYLAND_FUNCTIONS(ZELK_WAYLAND_RESOLVE)
#undef ZELK_WAYLAND_RESOLVE
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

Result<void> loadWayland() {
  if (loaded().failure) return Fail(*loaded().failure);
  return {};
}

const Wayland& wayland() { return loaded().fns; }

}  // namespace zelk::wl

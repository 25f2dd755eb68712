// Loads GLib/GIO at the first desktop operation and PipeWire at the first screenshot, and
// fills their function tables.
// GNOME is Linux's alone: elsewhere this file compiles to nothing.
#if defined(__linux__)

#define ZELK_GNOME_LOADER
#include <dlfcn.h>

#include <optional>
#include <string>

#include "desktop/gio_gnome.h"
#include "desktop/pw_gnome.h"

namespace zelk::gnome {

namespace {

struct Lib {
  const char* file;
  void* handle = nullptr;
};

// Opens `lib`, or gives why not. The libraries stay loaded for the process's life.
std::optional<std::string> open(Lib& lib) {
  lib.handle = dlopen(lib.file, RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) return std::string(dlerror());
  return std::nullopt;
}

template <typename Table>
struct Loaded {
  Table fns;
  std::optional<Error> failure;
};

#define ZELK_GNOME_RESOLVE(lib, name)                                            \
  l.fns.name = reinterpret_cast<decltype(l.fns.name)>(dlsym(lib.handle, #name)); \
  if (l.fns.name == nullptr) {                                                   \
    l.failure = Error(kNotLoaded + std::string(lib.file) + " без " #name);       \
    return l;                                                                    \
  }

Loaded<Gio> loadGioNow() {
  static constexpr char kNotLoaded[] = "библиотеки GLib/GIO не загружаются: ";
  Loaded<Gio> l;
  Lib glib{"libglib-2.0.so.0"}, gobject{"libgobject-2.0.so.0"}, gio{"libgio-2.0.so.0"};
  for (Lib* lib : {&glib, &gobject, &gio}) {
    if (auto why = open(*lib)) {
      l.failure = Error(kNotLoaded + *why);
      return l;
    }
  }
  ZELK_GIO_FUNCTIONS(ZELK_GNOME_RESOLVE)
  return l;
}

Loaded<PipeWire> loadPipeWireNow() {
  static constexpr char kNotLoaded[] = "библиотека PipeWire не загружается: ";
  Loaded<PipeWire> l;
  Lib pw{"libpipewire-0.3.so.0"};
  if (auto why = open(pw)) {
    l.failure = Error(kNotLoaded + *why);
    return l;
  }
  ZELK_PW_FUNCTIONS(ZELK_GNOME_RESOLVE)
  l.fns.pw_init(nullptr, nullptr);
  return l;
}

#undef ZELK_GNOME_RESOLVE

const Loaded<Gio>& loadedGio() {
  static const Loaded<Gio> l = loadGioNow();
  return l;
}

const Loaded<PipeWire>& loadedPipeWire() {
  static const Loaded<PipeWire> l = loadPipeWireNow();
  return l;
}

}  // namespace

Result<void> loadGio() {
  if (loadedGio().failure) return Fail(*loadedGio().failure);
  return {};
}

const Gio& gio() { return loadedGio().fns; }

Result<void> loadPipeWire() {
  if (loadedPipeWire().failure) return Fail(*loadedPipeWire().failure);
  return {};
}

const PipeWire& pipewire() { return loadedPipeWire().fns; }

}  // namespace zelk::gnome

#endif  // defined(__linux__)

// Loads the X libraries at the first connection and fills the function table.
#define ZELK_XLIB_LOADER
#include <dlfcn.h>

#include <mutex>

#include "desktop/xlib_x11.h"

namespace zelk::x11 {

namespace {

constexpr char kNotLoaded[] = "библиотеки X11 не загружаются: ";

struct Loaded {
  Xlib fns;
  // When set, `fns` is only filled up to the first function that failed, so the rest are still
  // null.
  std::optional<Error> failure;
};

// The libraries stay loaded for the process's life.
Loaded load() {
  Loaded l;
  struct {
    const char* file;
    void* handle = nullptr;
  } X11{"libX11.so.6"}, Xext{"libXext.so.6"}, Xtst{"libXtst.so.6"}, Xrandr{"libXrandr.so.2"},
      Xss{"libXss.so.1"};
  for (auto* lib : {&X11, &Xext, &Xtst, &Xrandr, &Xss}) {
    // RTLD_NOW makes unresolved symbols fail here instead of at some later call; RTLD_LOCAL keeps
    // the names out of the global scope, so lookups go through each handle.
    lib->handle = dlopen(lib->file, RTLD_NOW | RTLD_LOCAL);
    if (lib->handle == nullptr) {
      l.failure = Error(kNotLoaded + std::string(dlerror()));
      return l;
    }
  }
// `lib` picks the local struct of that name: F(Xss, XScreenSaverAllocInfo) searches the Xss
// handle. `l.fns.name` needs the header's call macros off, hence ZELK_XLIB_LOADER.
#define ZELK_XLIB_RESOLVE(lib, name)                                             \
  l.fns.name = reinterpret_cast<decltype(l.fns.name)>(dlsym(lib.handle, #name)); \
  if (l.fns.name == nullptr) {                                                   \
    l.failure = Error(kNotLoaded + std::string(lib.file) + " без " #name);       \
    return l;                                                                    \
  }
  ZELK_XLIB_FUNCTIONS(ZELK_XLIB_RESOLVE)
#undef ZELK_XLIB_RESOLVE
  return l;
}

const Loaded& loaded() {
  // Initialised once even when threads race; a failure is kept too, so nothing retries the load.
  static const Loaded l = load();
  return l;
}

}  // namespace

Result<void> loadXlib() {
  if (loaded().failure) return Fail(*loaded().failure);
  return {};
}

const Xlib& xlib() { return loaded().fns; }

}  // namespace zelk::x11

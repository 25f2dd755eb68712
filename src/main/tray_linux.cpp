#include "main/tray_linux.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelk {
namespace {

// What zelk-tray links beyond what every Linux program has.
constexpr const char* kTrayLibraries[] = {"libgtk-3.so.0", "libdbusmenu-glib.so.4"};
constexpr char kHeadless[] = "без значка запустите zelk -headless";

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

}  // namespace

std::string besideSelf(const std::string& name) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return name;
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + name;
}

bool graphicalSession() { return set("DISPLAY") || set("WAYLAND_DISPLAY"); }

int execTray(char** argv) {
  for (const char* lib : kTrayLibraries) {
    if (::dlopen(lib, RTLD_LAZY | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr,
                   "ZELK: для значка нет библиотеки: %s; поставьте libgtk-3-0 и "
                   "libdbusmenu-glib4 или %s\n",
                   ::dlerror(), kHeadless);
      return 1;
    }
  }
  std::string tray = besideSelf("zelk-tray");
  // A bare name would be looked for in the current folder: only the one beside this program.
  if (tray.find('/') == std::string::npos) {
    std::fprintf(stderr, "ZELK: значок не запустился: не найдена папка программы; %s\n", kHeadless);
    return 1;
  }
  ::execv(tray.c_str(), argv);
  std::fprintf(stderr, "ZELK: значок не запустился: %s: %s; %s\n", tray.c_str(),
               std::strerror(errno), kHeadless);
  return 1;
}

}  // namespace zelk

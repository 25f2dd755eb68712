#include "update/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "platform/paths.h"

namespace zelk {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The string value's own escapes, applied after the Exec quoting.
std::string escapeValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string xdgAutostartPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base =
      config != nullptr && config[0] == '/' ? std::string(config) : joinPath(homeDir(), ".config");
  return joinPath(joinPath(base, "autostart"), "zelk.desktop");
}

bool xdgAutostartOn() {
  struct stat st;
  return ::stat(xdgAutostartPath().c_str(), &st) == 0;
}

std::string execArgument(std::string_view arg) {
  std::string quoted;
  bool reserved = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (reserved) quoted += '"';
  for (char c : arg) {
    if (reserved && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (reserved) quoted += '"';
  return escapeValue(quoted);
}

std::string autostartEntry(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=ZELK\n"
         "Comment=Агент ZELK: значок на панели\n"
         "Exec=" +
         execArgument(executable) +
         " --tray\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> setXdgAutostart(bool on, const std::string& executable) {
  const std::string path = xdgAutostartPath();
  if (!on) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Fail(SysError("remove", path, errno));
    return {};
  }
  if (auto r = mkdirAll(dirName(path), 0755); !r) return r;
  return writeFile(path, autostartEntry(executable), 0644);
}

}  // namespace zelk

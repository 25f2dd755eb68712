// A private headless GNOME compositor for one test executable: its own D-Bus session bus
// (dbus-daemon), PipeWire with WirePlumber, and mutter --headless with one virtual monitor,
// all with a HOME and XDG_RUNTIME_DIR of their own in a fresh temporary folder. Start returns
// once mutter serves its RemoteDesktop and ScreenCast names and its Wayland socket; the
// destructor stops everything and removes the folder. Nothing in this process's environment
// changes: env() gives the entries for whatever should use the session (a child, or a
// ScopedEnv for the backend in-process).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelk::testing {

class Mutter {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
  };

  // Fails when a program is missing ("mutter не установлен: ...") or did not get ready.
  static Result<std::unique_ptr<Mutter>> Start(const Options& options);
  static Result<std::unique_ptr<Mutter>> Start() { return Start(Options{}); }
  // True when mutter, pipewire, wireplumber and dbus-daemon are on PATH.
  static bool Installed();
  ~Mutter();
  Mutter(const Mutter&) = delete;
  Mutter& operator=(const Mutter&) = delete;

  const std::string& busAddress() const { return bus_; }
  const std::string& runtimeDir() const { return runtime_; }
  // "wayland-0", the value for WAYLAND_DISPLAY (within runtimeDir()).
  const std::string& waylandDisplay() const { return wayland_; }
  // DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and WAYLAND_DISPLAY of the session, and DISPLAY
  // emptied.
  std::vector<std::string> env() const;
  // Kills mutter alone (the bus and PipeWire stay) and returns once the bus has seen it go.
  void KillMutter();

 private:
  Mutter() = default;

  std::string dir_, runtime_, bus_, wayland_ = "wayland-0";
  pid_t dbus_ = -1, pipewire_ = -1, wireplumber_ = -1, mutter_ = -1;
};

}  // namespace zelk::testing

// The platform layer: where the macOS tools live, the system facts the program reports, and
// the environment.
//
// The program reaches the macOS desktop only through command-line tools at fixed absolute
// paths. The record below holds those paths with their real defaults; tests point them at
// stand-ins. The program itself never reads tool paths from the environment.
// `desktop` names the backend of the desktop operations: the Mac's tools on macOS; on Linux
// none until start-up finds a wlroots compositor, GNOME's mutter or an X display
// (desktop/choose.h). Tests choose one themselves: the Mac's with the stand-in paths, X11 on a
// private Xvfb, wlroots on a private headless sway, or GNOME on a private headless mutter. Set
// the record before any task starts; it is read without a lock afterwards.
#pragma once

#include <optional>
#include <string>

namespace zelk {

enum class DesktopKind { kNone, kMac, kX11, kWlroots, kGnome };

struct Platform {
#if defined(__APPLE__)
  DesktopKind desktop = DesktopKind::kMac;
#else
  DesktopKind desktop = DesktopKind::kNone;
#endif
  // Set by a build that chose its backend before main (the one over the stand-ins): start-up
  // then leaves `desktop` as it is.
  bool desktopPinned = false;
  // With kNone: why there is no desktop, in the words of the operations' error; empty when
  // nothing was looked for.
  std::string noDesktop;
  // With kX11: the display, as DISPLAY names it (":0").
  std::string xDisplay;
  // With kWlroots: the compositor's socket, as WAYLAND_DISPLAY names it ("wayland-1", or a
  // path), and sway's IPC socket (SWAYSOCK) when it has one.
  std::string waylandDisplay;
  std::string swaySock;
  std::string xdgOpen = "/usr/bin/xdg-open";
  std::string osascript = "/usr/bin/osascript";
  std::string screencapture = "/usr/sbin/screencapture";
  std::string pbcopy = "/usr/bin/pbcopy";
  std::string pbpaste = "/usr/bin/pbpaste";
  std::string ioreg = "/usr/sbin/ioreg";
  std::string swVers = "/usr/bin/sw_vers";
  std::string open = "/usr/bin/open";
  // Linux facts (read when `desktop` is false).
  std::string osRelease = "/etc/os-release";
  std::string machineIdFile = "/etc/machine-id";
};

// The process-wide record.
Platform& platform();

// Linux: PRETTY_NAME of os-release (else NAME, else "Linux").
std::string linuxOSName();
// Linux: the first line of machine-id, trimmed; the host name when it is empty or unreadable.
std::string linuxMachineID();
// The host name as the system reports it; empty when it cannot be read.
std::string hostName();
// The login name of the user the program runs as; empty when unknown.
std::string loginName();

// The value of environment variable `name`; "" when it is unset. Safe from any thread while
// nobody changes the environment.
std::string getEnv(const std::string& name);
// The same, but none when it is unset (an empty value is set).
std::optional<std::string> lookupEnv(const std::string& name);

}  // namespace zelk

#include "desktop/choose.h"

#include "desktop/desktop.h"
#include "desktop/mac_darwin.h"
#if !defined(__APPLE__)
#include "desktop/gnome.h"
#include "desktop/wlroots.h"
#include "desktop/x11.h"
#endif

namespace zelk {

namespace {

constexpr char kNoDesktop[] =
    "операции с экраном, мышью, клавиатурой, окнами и буфером обмена здесь недоступны: ";
constexpr char kNoSession[] =
    "нет графического сеанса (не заданы ни DISPLAY, ни WAYLAND_DISPLAY), а ZELK работает с "
    "экраном Linux через X11, протоколы wlroots или mutter GNOME";

#if !defined(__APPLE__)
constexpr char kWaylandOnly[] =
    "сеанс Wayland без X (DISPLAY не задан): ZELK работает с экраном Linux через протоколы "
    "wlroots (sway, Hyprland, river, labwc, Wayfire), через mutter GNOME или через X11, нужен "
    "такой композитор, сеанс GNOME, X11 или XWayland";

// An empty variable counts as unset.
bool set(const std::optional<std::string>& v) { return v && !v->empty(); }

DesktopChoice none(std::string why) {
  DesktopChoice c;
  c.why = std::move(why);
  return c;
}
#endif

}  // namespace

DesktopChoice chooseDesktop(const std::optional<std::string>& display,
                            const std::optional<std::string>& wayland,
                            const std::optional<std::string>& sessionType) {
#if defined(__APPLE__)
  (void)display, (void)wayland, (void)sessionType;
  DesktopChoice c;
  c.kind = DesktopKind::kMac;
  return c;
#else
  if (set(wayland) && sessionType != "x11") {
    auto wlr = probeWlroots(*wayland);
    if (wlr) {
      DesktopChoice c;
      c.kind = DesktopKind::kWlroots;
      c.waylandDisplay = *wayland;
      return c;
    }
    // GNOME: mutter's own interfaces on the session bus, which also reach the Wayland clients
    // XWayland's display does not show.
    auto gnome = probeGnome();
    if (gnome) {
      DesktopChoice c;
      c.kind = DesktopKind::kGnome;
      return c;
    }
    if (!set(display)) {
      return none(kWaylandOnly + std::string(" (") + wlr.error().Text() + "; " +
                  gnome.error().Text() + ")");
    }
  }
  if (!set(display)) return none(set(wayland) ? kWaylandOnly : kNoSession);
  if (auto opened = probeX11(*display); !opened) return none(opened.error().Text());
  DesktopChoice c;
  c.kind = DesktopKind::kX11;
  c.xDisplay = *display;
  return c;
#endif
}

DesktopChoice chooseDesktop() {
  DesktopChoice c = chooseDesktop(lookupEnv("DISPLAY"), lookupEnv("WAYLAND_DISPLAY"),
                                  lookupEnv("XDG_SESSION_TYPE"));
  if (c.kind == DesktopKind::kWlroots) c.swaySock = lookupEnv("SWAYSOCK").value_or("");
  return c;
}

const char* desktopName(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::kMac:
      return "mac";
    case DesktopKind::kX11:
      return "x11";
    case DesktopKind::kWlroots:
      return "wlroots";
    case DesktopKind::kGnome:
      return "gnome";
    case DesktopKind::kNone:
      break;
  }
  return "none";
}

void useDesktop(const DesktopChoice& choice) {
  Platform& p = platform();
  p.desktop = choice.kind;
  p.xDisplay = choice.xDisplay;
  p.waylandDisplay = choice.waylandDisplay;
  p.swaySock = choice.swaySock;
  p.noDesktop = choice.why;
}

Desktop* desktop() {
  switch (platform().desktop) {
    case DesktopKind::kMac:
      return &macDesktop();
    case DesktopKind::kX11:
#if !defined(__APPLE__)
      return &x11Desktop();
#else
      return nullptr;
#endif
    case DesktopKind::kWlroots:
#if !defined(__APPLE__)
      return &wlrootsDesktop();
#else
      return nullptr;
#endif
    case DesktopKind::kGnome:
#if !defined(__APPLE__)
      return &gnomeDesktop();
#else
      return nullptr;
#endif
    case DesktopKind::kNone:
      break;
  }
  return nullptr;
}

std::string noDesktopText() {
  const std::string& why = platform().noDesktop;
  // The stored reason is empty unless a failed choice was put there, hence the fallback.
  return kNoDesktop + (why.empty() ? std::string(kNoSession) : why);
}

}  // namespace zelk

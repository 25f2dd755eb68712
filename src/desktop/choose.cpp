#include "desktop/choose.h"

#include "desktop/desktop.h"
#include "desktop/mac_darwin.h"
#if !defined(__APPLE__)
#include "desktop/gnome.h"
#include "desktop/x11.h"
#endif

namespace zelk {

namespace {

constexpr char kNoDesktop[] =
    "операции с экраном, мышью, клавиатурой, окнами и буфером обмена здесь недоступны: ";
constexpr char kNoSession[] =
    "нет графического сеанса (DISPLAY не задан), а ZELK работает с экраном Linux через X11";

#if !defined(__APPLE__)
constexpr char kWaylandOnly[] =
    "сеанс Wayland без X (DISPLAY не задан) и без mutter на сеансовой шине: ZELK работает с "
    "экраном Linux через mutter GNOME или X11, нужен сеанс GNOME, X11 или XWayland";

bool set(const std::optional<std::string>& v) { return v && !v->empty(); }

DesktopChoice none(std::string why) {
  DesktopChoice c;
  c.why = std::move(why);
  return c;
}
#endif

}  // namespace

DesktopChoice chooseDesktop(const std::optional<std::string>& display,
                            const std::optional<std::string>& wayland) {
#if defined(__APPLE__)
  (void)display, (void)wayland;
  DesktopChoice c;
  c.kind = DesktopKind::kMac;
  return c;
#else
  // GNOME on Wayland: mutter's own interfaces, which also reach the Wayland clients XWayland's
  // display does not show.
  if (set(wayland) && probeGnome()) {
    DesktopChoice c;
    c.kind = DesktopKind::kGnome;
    return c;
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
  return chooseDesktop(lookupEnv("DISPLAY"), lookupEnv("WAYLAND_DISPLAY"));
}

void useDesktop(const DesktopChoice& choice) {
  Platform& p = platform();
  p.desktop = choice.kind;
  p.xDisplay = choice.xDisplay;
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

const char* desktopName(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::kMac:
      return "mac";
    case DesktopKind::kX11:
      return "x11";
    case DesktopKind::kGnome:
      return "gnome";
    case DesktopKind::kNone:
      break;
  }
  return nullptr;
}

std::string noDesktopText() {
  const std::string& why = platform().noDesktop;
  return kNoDesktop + (why.empty() ? std::string(kNoSession) : why);
}

}  // namespace zelk

#include "desktop/keysyms_linux.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string>

#include "desktop/keys.h"

namespace zelk {

const std::map<int, uint32_t>& positionKeysyms() {
  static const auto* table = [] {
    auto* t = new std::map<int, uint32_t>{
        {36, XK_Return},
        {48, XK_Tab},
        {49, XK_space},
        {51, XK_BackSpace},
        {53, XK_Escape},
        {57, XK_Caps_Lock},
        {117, XK_Delete},
        {115, XK_Home},
        {119, XK_End},
        {116, XK_Prior},
        {121, XK_Next},
        {123, XK_Left},
        {124, XK_Right},
        {125, XK_Down},
        {126, XK_Up},
        {114, XK_Insert},  // the Mac's Help key sits where PCs have Insert
        {122, XK_F1},
        {120, XK_F2},
        {99, XK_F3},
        {118, XK_F4},
        {96, XK_F5},
        {97, XK_F6},
        {98, XK_F7},
        {100, XK_F8},
        {101, XK_F9},
        {109, XK_F10},
        {103, XK_F11},
        {111, XK_F12},
        {105, XK_F13},
        {107, XK_F14},
        {113, XK_F15},
        {72, XF86XK_AudioRaiseVolume},
        {73, XF86XK_AudioLowerVolume},
        {74, XF86XK_AudioMute},
        // modifiers: command is the Super key
        {55, XK_Super_L},
        {56, XK_Shift_L},
        {58, XK_Alt_L},
        {59, XK_Control_L},
    };
    for (const auto& [name, code] : keyTable()) {
      if (name.size() == 1) t->emplace(code, uint32_t(static_cast<unsigned char>(name[0])));
    }
    return t;
  }();
  return *table;
}

std::optional<uint32_t> runeKeysym(char32_t r) {
  switch (r) {
    case '\n':
    case '\r':
      return XK_Return;
    case '\t':
      return XK_Tab;
    case '\b':
      return XK_BackSpace;
    case 0x1b:
      return XK_Escape;
    case 0x7f:
      return XK_Delete;
  }
  if (r < 0x20 || (r >= 0x80 && r < 0xa0)) return std::nullopt;
  if (r < 0x100) return uint32_t(r);
  return uint32_t(0x01000000 | r);
}

}  // namespace zelk

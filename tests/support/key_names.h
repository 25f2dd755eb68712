// What the Linux backends' tests expect a key name of desktop/keys.h to arrive as: the X
// keysym name of its key position (xkb names the same keysyms on Wayland).
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "desktop/keys.h"

namespace zelk::testing {

// The keysym name for a name of keyTable() or modifierTable(); "" for a name it does not know.
inline std::string keysymOfKeyName(const std::string& name) {
  static const std::map<std::string, std::string> named = {
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"space", "space"},
      {"backspace", "BackSpace"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"capslock", "Caps_Lock"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"forwarddelete", "Delete"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pgup", "Prior"},
      {"pagedown", "Next"},
      {"pgdn", "Next"},
      {"left", "Left"},
      {"right", "Right"},
      {"down", "Down"},
      {"up", "Up"},
      {"help", "Insert"},
      {"insert", "Insert"},
      {"ins", "Insert"},
      {"volumeup", "XF86AudioRaiseVolume"},
      {"volumedown", "XF86AudioLowerVolume"},
      {"mute", "XF86AudioMute"},
      {"cmd", "Super_L"},
      {"command", "Super_L"},
      {"win", "Super_L"},
      {"super", "Super_L"},
      {"meta", "Super_L"},
      {"shift", "Shift_L"},
      {"alt", "Alt_L"},
      {"option", "Alt_L"},
      {"opt", "Alt_L"},
      {"ctrl", "Control_L"},
      {"control", "Control_L"},
  };
  // The names of the one-character keys that are not letters or digits.
  static const std::map<char, std::string> punctuation = {
      {'=', "equal"},       {'-', "minus"},     {']', "bracketright"}, {'[', "bracketleft"},
      {'\'', "apostrophe"}, {';', "semicolon"}, {'\\', "backslash"},   {',', "comma"},
      {'/', "slash"},       {'.', "period"},    {'`', "grave"}};
  if (name.size() == 1) return punctuation.contains(name[0]) ? punctuation.at(name[0]) : name;
  if (name[0] == 'f' && name.size() <= 3 && std::isdigit(static_cast<unsigned char>(name[1])))
    return "F" + name.substr(1);
  auto it = named.find(name);
  return it == named.end() ? std::string() : it->second;
}

// Every name of keyTable() and modifierTable().
inline std::vector<std::string> allKeyNames() {
  std::vector<std::string> names;
  for (const auto& [name, code] : keyTable()) names.push_back(name);
  for (const auto& [name, pair] : modifierTable()) names.push_back(name);
  return names;
}

}  // namespace zelk::testing

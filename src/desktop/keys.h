// Key combinations written as text ("cmd+shift+t"): the modifier and key names, each giving a
// virtual key code of the Mac's ANSI layout (which names a physical key position; the X11
// backend maps each position to its keysym), and the parse shared by the backends. The tables
// are built once at start and never change; any thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zelk {

// Modifier name → (key code, flag); names lower-case.
const std::map<std::string, std::pair<int, int>>& modifierTable();
// Key name → virtual key code of the ANSI layout (89 names); names lower-case.
const std::map<std::string, int>& keyTable();

// A parsed combination: the modifiers as (key code, flag) and the keys, both in the order
// written. Modifiers are held around all the keys, which are pressed one after the other.
struct KeyCombo {
  std::vector<std::pair<int, int>> mods;
  std::vector<int> codes;
};

// Spaces are dropped and the rest split at "+" ("+" alone is the "=" key, which carries it);
// names compare lower-cased and empty ones are skipped. Fails with
// "неизвестная клавиша %q (...)" naming the first unknown name as written and then the names
// to use (protocol/platform_texts.h), or "нет клавиш".
Result<KeyCombo> parseKeys(const std::string& keys);

}  // namespace zelk

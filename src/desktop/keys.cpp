#include "desktop/keys.h"

#include "base/unicode_case.h"
#include "base/utf8.h"
#include "protocol/platform_texts.h"

namespace zelk {

// Each name maps to a key code and an event flag. The flags are distinct single bits, so they can
// be combined with OR: cmd and shift together give 1048576 + 131072 = 1179648.
const std::map<std::string, std::pair<int, int>>& modifierTable() {
  static const auto* t = new std::map<std::string, std::pair<int, int>>{
      {"cmd", {55, 1048576}},   {"command", {55, 1048576}}, {"win", {55, 1048576}},
      {"super", {55, 1048576}}, {"meta", {55, 1048576}},    {"shift", {56, 131072}},
      {"alt", {58, 524288}},    {"option", {58, 524288}},   {"opt", {58, 524288}},
      {"ctrl", {59, 262144}},   {"control", {59, 262144}},
  };
  return *t;
}

// Codes stand for key positions, so they follow no alphabetical or numeric order: "6" is 22 and
// "5" is 23. Names must be lower case, because parseKeys lowers its input before the lookup. The
// X11 input takes a one-character name as the keysym of its position, so such a name must be the
// character the key types.
const std::map<std::string, int>& keyTable() {
  static const auto* t = new std::map<std::string, int>{
      // letters
      {"a", 0},
      {"s", 1},
      {"d", 2},
      {"f", 3},
      {"h", 4},
      {"g", 5},
      {"z", 6},
      {"x", 7},
      {"c", 8},
      {"v", 9},
      {"b", 11},
      {"q", 12},
      {"w", 13},
      {"e", 14},
      {"r", 15},
      {"y", 16},
      {"t", 17},
      {"o", 31},
      {"u", 32},
      {"i", 34},
      {"p", 35},
      {"l", 37},
      {"j", 38},
      {"k", 40},
      {"n", 45},
      {"m", 46},
      // digits
      {"1", 18},
      {"2", 19},
      {"3", 20},
      {"4", 21},
      {"6", 22},
      {"5", 23},
      {"9", 25},
      {"7", 26},
      {"8", 28},
      {"0", 29},
      // punctuation
      {"=", 24},
      {"-", 27},
      {"]", 30},
      {"[", 33},
      {"'", 39},
      {";", 41},
      {"\\", 42},
      {",", 43},
      {"/", 44},
      {".", 47},
      {"`", 50},
      // editing and navigation
      {"enter", 36},
      {"return", 36},
      {"tab", 48},
      {"space", 49},
      {"backspace", 51},
      {"esc", 53},
      {"escape", 53},
      {"capslock", 57},
      {"delete", 117},
      {"del", 117},
      {"forwarddelete", 117},
      {"home", 115},
      {"end", 119},
      {"pageup", 116},
      {"pgup", 116},
      {"pagedown", 121},
      {"pgdn", 121},
      {"left", 123},
      {"right", 124},
      {"down", 125},
      {"up", 126},
      {"help", 114},
      {"insert", 114},
      {"ins", 114},
      // function keys
      {"f1", 122},
      {"f2", 120},
      {"f3", 99},
      {"f4", 118},
      {"f5", 96},
      {"f6", 97},
      {"f7", 98},
      {"f8", 100},
      {"f9", 101},
      {"f10", 109},
      {"f11", 103},
      {"f12", 111},
      {"f13", 105},
      {"f14", 107},
      {"f15", 113},
      // sound
      {"volumeup", 72},
      {"volumedown", 73},
      {"mute", 74},
  };
  return *t;
}

// Built with the program's start, not at the first request.
[[maybe_unused]] const bool tablesReady = (modifierTable(), keyTable(), true);

Result<KeyCombo> parseKeys(const std::string& keys) {
  std::vector<std::string> names;
  if (keys == "+") {
    names.push_back("=");  // the key that carries "+", pressed without shift
  } else {
    std::string packed;
    for (char c : keys) {
      if (c != ' ') packed += c;
    }
    size_t start = 0;
    for (;;) {
      size_t plus = packed.find('+', start);
      names.push_back(packed.substr(start, plus - start));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
  }
  KeyCombo combo;
  for (const std::string& written : names) {
    std::string name = lowerAscii(written);
    if (name.empty()) continue;
    if (auto m = modifierTable().find(name); m != modifierTable().end()) {
      combo.mods.push_back(m->second);
    } else if (auto k = keyTable().find(name); k != keyTable().end()) {
      combo.codes.push_back(k->second);
    } else {
      return Fail("неизвестная клавиша " + quoteText(written) + " " +
                  std::string(kPlatformTexts.keyNames));
    }
  }
  if (combo.mods.empty() && combo.codes.empty()) return Fail("нет клавиш");
  return combo;
}

}  // namespace zelk

// The whole key and modifier tables, name by name, and every key name through the input
// script in one press.
#include <gtest/gtest.h>

#include "desktop/input_darwin.h"
#include "mac_standin.h"

namespace zelk {
namespace {

using testing::MacStandinTest;

// The ANSI layout's virtual key codes, by group.
// clang-format off
const std::map<std::string, int> kKeys = {
    // letters
    {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8},
    {"v", 9}, {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17},
    {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45},
    {"m", 46},
    // digits
    {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26},
    {"8", 28}, {"0", 29},
    // punctuation
    {"=", 24}, {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {"\\", 42}, {",", 43},
    {"/", 44}, {".", 47}, {"`", 50},
    // editing and navigation
    {"enter", 36}, {"return", 36}, {"tab", 48}, {"space", 49}, {"backspace", 51}, {"esc", 53},
    {"escape", 53}, {"capslock", 57}, {"delete", 117}, {"del", 117}, {"forwarddelete", 117},
    {"home", 115}, {"end", 119}, {"pageup", 116}, {"pgup", 116}, {"pagedown", 121},
    {"pgdn", 121}, {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126}, {"help", 114},
    {"insert", 114}, {"ins", 114},
    // function keys
    {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98},
    {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111}, {"f13", 105},
    {"f14", 107}, {"f15", 113},
    // sound
    {"volumeup", 72}, {"volumedown", 73}, {"mute", 74},
};

const std::map<std::string, std::pair<int, int>> kModifiers = {
    {"cmd", {55, 1048576}}, {"command", {55, 1048576}}, {"win", {55, 1048576}},
    {"super", {55, 1048576}}, {"meta", {55, 1048576}},
    {"shift", {56, 131072}},
    {"alt", {58, 524288}}, {"option", {58, 524288}}, {"opt", {58, 524288}},
    {"ctrl", {59, 262144}}, {"control", {59, 262144}},
};
// clang-format on

TEST(KeyTables, EveryName) {
  ASSERT_EQ(kKeys.size(), 89u);  // the table as written above, not the program's
  for (const auto& [name, code] : kKeys) {
    auto it = keyTable().find(name);
    ASSERT_NE(it, keyTable().end()) << name;
    EXPECT_EQ(it->second, code) << name;
  }
  for (const auto& [name, code] : keyTable()) EXPECT_TRUE(kKeys.contains(name)) << name;
  EXPECT_EQ(modifierTable(), kModifiers);
}

using KeysThroughTheScript = MacStandinTest;

// Every key name in one combination: each key goes down and up in the order written, with
// no modifier flag.
TEST_F(KeysThroughTheScript, EveryNamePosted) {
  std::string keys;
  std::vector<Json> want;
  for (const auto& [name, code] : kKeys) {
    keys += (keys.empty() ? "" : "+") + name;
    want.push_back({{"kind", "key"}, {"code", code}, {"down", true}, {"flags", 0}});
    want.push_back({{"kind", "key"}, {"code", code}, {"down", false}, {"flags", 0}});
  }
  ASSERT_TRUE(mac::pressKeys(nullptr, keys));
  std::vector<Json> posted;
  for (const Json& c : Bridge("input")) {
    if (c["fn"] == "CGEventPost") posted.push_back(c["event"]);
  }
  EXPECT_EQ(posted, want);
}

}  // namespace
}  // namespace zelk

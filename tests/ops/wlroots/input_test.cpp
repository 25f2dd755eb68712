// Pointer and keyboard on a real headless sway: what the test client's window, which fills
// the output, receives from each operation.
#include <map>

#include "desktop/keys.h"
#include "key_names.h"
#include "protocol/platform_texts.h"
#include "wlroots_fixture.h"

namespace zelk::testing {
namespace {

using Lines = std::vector<std::string>;

class WlrootsInput : public WlrootsTest {
 protected:
  void SetUp() override {
    WlrootsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Our devices first: a headless sway has no keyboard and no pointer before them, and the
    // client takes up the ones the seat has when it starts.
    Ok("move", {{"x", 0}, {"y", 0}});
    client_ = &Client({.title = "Блокнот"});
    ASSERT_TRUE(client_->WaitFor(
        [](const Json& e) { return e.value("ev", "") == "focus" && e.value("in", false); }));
  }
  // The events of `ev` that operation `op` brought the client.
  std::vector<Json> After(const std::string& op, const Json& args, const std::string& ev) {
    const size_t from = client_->Count();
    Ok(op, args);
    std::vector<Json> out;
    for (const Json& e : client_->Sync(from))
      if (e.value("ev", "") == ev) out.push_back(e);
    return out;
  }
  // "press 272 150,120" for each button event, "v 15" / "h -15" for each wheel step.
  Lines Pointer(const std::string& op, const Json& args) {
    const size_t from = client_->Count();
    Ok(op, args);
    Lines out;
    for (const Json& e : client_->Sync(from)) {
      if (e["ev"] == "button") {
        out.push_back(std::string(e["press"] ? "press " : "release ") + e["button"].dump() + " " +
                      std::to_string(int(e["x"].get<double>())) + "," +
                      std::to_string(int(e["y"].get<double>())));
      } else if (e["ev"] == "axis") {
        out.push_back(e["axis"].get<std::string>() + " " +
                      std::to_string(int(e["value"].get<double>())));
      }
    }
    return out;
  }
  // "+Control_L", "-t" for each key event, by the key's own keysym.
  Lines Keys(const std::string& keys) {
    Lines out;
    for (const Json& e : After("key", {{"keys", keys}}, "key"))
      out.push_back((e["press"] ? "+" : "-") + e["base"].get<std::string>());
    return out;
  }
  // The text the client's keymap made of what "type" sent.
  std::string Typed(const std::string& text) {
    std::string out;
    for (const Json& e : After("type", {{"text", text}}, "key"))
      if (e["press"]) out += e["text"].get<std::string>();
    return out;
  }

  WlClient* client_ = nullptr;
};

TEST_F(WlrootsInput, PointerOperationsReachTheClientAtTheirPoints) {
  constexpr int kLeft = 272, kRight = 273, kMiddle = 274;  // BTN_LEFT, BTN_RIGHT, BTN_MIDDLE
  auto press = [](int b, const char* at) {
    return Lines{"press " + std::to_string(b) + " " + at,
                 "release " + std::to_string(b) + " " + at};
  };
  struct {
    const char* op;
    Json args;
    Lines want;
  } cases[] = {
      {"click", {{"x", 150}, {"y", 120}}, press(kLeft, "150,120")},
      {"click", {{"x", 151.7}, {"y", 120.2}, {"button", "Right"}}, press(kRight, "151,120")},
      {"click", {{"x", 152}, {"y", 121}, {"button", "middle"}}, press(kMiddle, "152,121")},
      {"click",
       {{"x", 160}, {"y", 130}, {"double", true}},
       {"press 272 160,130", "release 272 160,130", "press 272 160,130", "release 272 160,130"}},
      {"drag",
       {{"x1", 110}, {"y1", 110}, {"x2", 230}, {"y2", 170}},
       {"press 272 110,110", "release 272 230,170"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dy", 2}}, {"v 15", "v 15"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dy", -0.6}}, {"v -15"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dx", 1}}, {"h 15"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dx", -1}}, {"h -15"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dy", 0.4}}, {}},
      {"move", {{"x", 200}, {"y", 200}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Pointer(c.op, c.args), c.want) << c.op << " " << c.args;

  // The pointer ends where it was sent, also at the output's far edge.
  for (auto [x, y] : {std::pair{321, 222}, {1279, 799}}) {
    auto moves = After("move", {{"x", x}, {"y", y}}, "motion");
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back()["x"], x);
    EXPECT_EQ(moves.back()["y"], y);
  }
}

TEST_F(WlrootsInput, ADoubleClickIsTwoClicksCloseInTime) {
  auto presses = After("click", {{"x", 200}, {"y", 150}, {"double", true}}, "button");
  ASSERT_EQ(presses.size(), 4u);
  const int64_t apart = presses[2]["time"].get<int64_t>() - presses[0]["time"].get<int64_t>();
  EXPECT_GE(apart, 0);
  EXPECT_LT(apart, 400);  // within the toolkits' double-click time
}

// A drag holds the left button along its 12 steps, which run straight to the end point.
TEST_F(WlrootsInput, ADragMovesWithTheButtonHeld) {
  const size_t from = client_->Count();
  Ok("drag", {{"x1", 110}, {"y1", 110}, {"x2", 230}, {"y2", 170}});
  std::vector<std::pair<int, int>> held;
  for (const Json& e : client_->Sync(from)) {
    if (e["ev"] == "motion" && e["held"] == 1) held.emplace_back(e["x"], e["y"]);
  }
  ASSERT_EQ(held.size(), 12u);
  for (size_t i = 0; i < held.size(); i++) {
    EXPECT_EQ(held[i].first, 110 + 10 * int(i + 1)) << i;
    EXPECT_EQ(held[i].second, 110 + 5 * int(i + 1)) << i;
  }
}

TEST_F(WlrootsInput, KeyCombinationsArriveInOrderWithTheirModifiers) {
  struct {
    const char* keys;
    Lines want;
  } cases[] = {
      {"ctrl+shift+t", {"+Control_L", "+Shift_L", "+t", "-t", "-Shift_L", "-Control_L"}},
      {"Cmd + V", {"+Super_L", "+v", "-v", "-Super_L"}},
      {"t+alt", {"+Alt_L", "+t", "-t", "-Alt_L"}},
      {"cmd+k+c", {"+Super_L", "+k", "-k", "+c", "-c", "-Super_L"}},
      {"+", {"+equal", "-equal"}},
      {"enter", {"+Return", "-Return"}},
      {"f13", {"+F13", "-F13"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(c.keys), c.want) << c.keys;

  // The client sees the modifiers held while the key goes down: shift makes a capital.
  auto keys = After("key", {{"keys", "ctrl+shift+t"}}, "key");
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[2]["mods"], Json({"Shift", "Control"}));
  EXPECT_EQ(keys[2]["text"], "\x14");  // control-T
  for (auto [combo, text] : {std::pair{"shift+a", "A"},
                             {"shift+1", "!"},
                             {"shift+/", "?"},
                             {"shift+'", "\""},
                             {"shift+\\", "|"},
                             {"shift+space", " "}}) {
    keys = After("key", {{"keys", combo}}, "key");
    ASSERT_EQ(keys.size(), 4u) << combo;
    EXPECT_EQ(keys[1]["text"], text) << combo;
  }
  keys = After("key", {{"keys", "cmd+alt+x"}}, "key");
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[2]["mods"], Json({"Mod1", "Mod4"}));
  // Nothing stays held afterwards.
  keys = After("key", {{"keys", "x"}}, "key");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["mods"], Json::array());

  // Refused names press nothing.
  const size_t from = client_->Count();
  EXPECT_EQ(Err("key", {{"keys", "ctrl+ä"}}),
            "неизвестная клавиша \"ä\" " + std::string(kPlatformTexts.keyNames));
  EXPECT_EQ(Err("key", {{"keys", " + "}}), "нет клавиш");
  client_->Sync();
  EXPECT_TRUE(client_->Events("key", from).empty());
}

// Every name of the key and modifier tables arrives as the keysym of its key position.
TEST_F(WlrootsInput, EveryKeyNameArrivesAsItsKeysym) {
  const std::vector<std::string> names = testing::allKeyNames();
  ASSERT_EQ(names.size(), 89u + 11u);
  for (const std::string& name : names) {
    const std::string want = testing::keysymOfKeyName(name);
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(Keys(name), (Lines{"+" + want, "-" + want})) << name;
  }
}

TEST_F(WlrootsInput, TypedTextArrivesAsSentInEveryScript) {
  std::string many;  // more distinct characters than one keymap has keys
  for (char32_t r = 0x4e00; r < 0x4e00 + 300; r++) {
    many += char(0xe0 | (r >> 12));
    many += char(0x80 | ((r >> 6) & 0x3f));
    many += char(0x80 | (r & 0x3f));
  }
  struct {
    std::string text, got;
  } cases[] = {
      {"Hello, World! 123 ~|{}", "Hello, World! 123 ~|{}"},
      {"Привет, мир. ЁЖИК ёжик", "Привет, мир. ЁЖИК ёжик"},
      {"😀 ок ✓ 日本語", "😀 ок ✓ 日本語"},
      {"Ünïcødé façade", "Ünïcødé façade"},
      {"a\tb\nc\r\nd", "a\tb\rc\rd"},  // line ends are the Return key
      {"Съешь же ещё этих мягких французских булок, да выпей же чаю",
       "Съешь же ещё этих мягких французских булок, да выпей же чаю"},
      {many, many},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Typed(c.text), c.got) << c.text;
}

}  // namespace
}  // namespace zelk::testing

// Pointer and keyboard on a real X server: what the test client receives from each
// operation, and the screen lock that stops them.
#include "key_names.h"
#include "x11_fixture.h"
// Xlib's macros must come after gtest's templates.
#include <X11/Xlib.h>

#include "desktop/keys.h"
#include "protocol/platform_texts.h"

namespace zelk::testing {
namespace {

class X11Input : public X11Test {
 protected:
  void SetUp() override {
    Start({.width = 800, .height = 600});
    client_ =
        &Client({{.name = "pad", .x = 100, .y = 100, .w = 400, .h = 300, .title = "Блокнот"}});
  }
  // The events of `ev` that operation `op` brought the client.
  std::vector<Json> After(const std::string& op, const Json& args, const std::string& ev) {
    const size_t from = client_->Count();
    Ok(op, args);
    std::vector<Json> out;
    for (const Json& e : client_->Sync(from))
      if (e["ev"] == ev) out.push_back(e);
    return out;
  }
  // "press 1 150,120" for each button event.
  std::vector<std::string> Buttons(const std::string& op, const Json& args) {
    std::vector<std::string> out;
    for (const Json& e : After(op, args, "button")) {
      out.push_back(std::string(e["press"] ? "press " : "release ") + e["button"].dump() + " " +
                    e["rx"].dump() + "," + e["ry"].dump());
    }
    return out;
  }
  // "+Control_L", "-t" for each key event, by the key's own keysym.
  std::vector<std::string> Keys(const std::string& keys) {
    std::vector<std::string> out;
    for (const Json& e : After("key", {{"keys", keys}}, "key"))
      out.push_back((e["press"] ? "+" : "-") + e["base"].get<std::string>());
    return out;
  }
  // The text the client's input method made of what "type" sent.
  std::string Typed(const std::string& text) {
    std::string out;
    for (const Json& e : After("type", {{"text", text}}, "key"))
      if (e["press"]) out += e["text"].get<std::string>();
    return out;
  }
  void FocusPad() {
    const size_t from = client_->Count();
    EXPECT_EQ(Ok("focus", {{"title", "блокнот"}}), Json({{"focused", "Блокнот"}}));
    EXPECT_TRUE(
        client_->WaitFor([](const Json& e) { return e["ev"] == "focus" && e["in"]; }, from));
  }

  XClient* client_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(X11Input, PointerOperationsReachTheClientAtTheirPoints) {
  struct {
    const char* op;
    Json args;
    Lines want;
  } cases[] = {
      {"click", {{"x", 150}, {"y", 120}}, {"press 1 150,120", "release 1 150,120"}},
      {"click",
       {{"x", 151.7}, {"y", 120.2}, {"button", "Right"}},
       {"press 3 151,120", "release 3 151,120"}},
      {"click",
       {{"x", 152}, {"y", 121}, {"button", "middle"}},
       {"press 2 152,121", "release 2 152,121"}},
      {"click",
       {{"x", 160}, {"y", 130}, {"double", true}},
       {"press 1 160,130", "release 1 160,130", "press 1 160,130", "release 1 160,130"}},
      {"drag",
       {{"x1", 110}, {"y1", 110}, {"x2", 230}, {"y2", 170}},
       {"press 1 110,110", "release 1 230,170"}},
      {"scroll",
       {{"x", 300}, {"y", 200}, {"dy", 2}},
       {"press 5 300,200", "release 5 300,200", "press 5 300,200", "release 5 300,200"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dy", -0.6}}, {"press 4 300,200", "release 4 300,200"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dx", 1}}, {"press 7 300,200", "release 7 300,200"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dx", -1}}, {"press 6 300,200", "release 6 300,200"}},
      {"scroll", {{"x", 300}, {"y", 200}, {"dy", 0.4}}, {}},
      {"move", {{"x", 200}, {"y", 200}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Buttons(c.op, c.args), c.want) << c.op << " " << c.args;

  // The pointer ends where it was sent.
  auto moves = After("move", {{"x", 321}, {"y", 222}}, "motion");
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back()["rx"], 321);
  EXPECT_EQ(moves.back()["ry"], 222);
}

TEST_F(X11Input, ADoubleClickIsTwoClicksCloseInTime) {
  auto presses = After("click", {{"x", 200}, {"y", 150}, {"double", true}}, "button");
  ASSERT_EQ(presses.size(), 4u);
  const int64_t apart = presses[2]["time"].get<int64_t>() - presses[0]["time"].get<int64_t>();
  EXPECT_GE(apart, 0);
  EXPECT_LT(apart, 400);  // within the toolkits' double-click time
}

// A drag holds the left button along its 12 steps, which run straight to the end point.
TEST_F(X11Input, ADragMovesWithTheButtonHeld) {
  const size_t from = client_->Count();
  Ok("drag", {{"x1", 110}, {"y1", 110}, {"x2", 230}, {"y2", 170}});
  std::vector<std::pair<int, int>> held;
  for (const Json& e : client_->Sync(from)) {
    if (e["ev"] == "motion" && (e["state"].get<int>() & Button1Mask))
      held.emplace_back(e["rx"], e["ry"]);
  }
  ASSERT_EQ(held.size(), 12u);
  for (size_t i = 0; i < held.size(); i++) {
    EXPECT_EQ(held[i].first, 110 + 10 * int(i + 1)) << i;
    EXPECT_EQ(held[i].second, 110 + 5 * int(i + 1)) << i;
  }
}

TEST_F(X11Input, KeyCombinationsArriveInOrder) {
  FocusPad();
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

  // Refused names press nothing.
  const size_t from = client_->Count();
  EXPECT_EQ(Err("key", {{"keys", "ctrl+ä"}}),
            "неизвестная клавиша \"ä\" " + std::string(kPlatformTexts.keyNames));
  EXPECT_EQ(Err("key", {{"keys", " + "}}), "нет клавиш");
  client_->Sync();
  EXPECT_TRUE(client_->Events("key", from).empty());
}

// Every name of the key and modifier tables arrives as the keysym of its key position, those
// the keyboard map lacks (F13, the sound keys) on a borrowed key code.
TEST_F(X11Input, EveryKeyNameArrivesAsItsKeysym) {
  FocusPad();
  const std::vector<std::string> names = testing::allKeyNames();
  ASSERT_EQ(names.size(), 89u + 11u);
  for (const std::string& name : names) {
    const std::string want = testing::keysymOfKeyName(name);
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(Keys(name), (Lines{"+" + want, "-" + want})) << name;
  }
}

TEST_F(X11Input, TypedTextArrivesAsSentInEveryScript) {
  FocusPad();
  struct {
    std::string text, got;
  } cases[] = {
      {"Hello, World! 123 ~|{}", "Hello, World! 123 ~|{}"},
      {"Привет, мир. ЁЖИК ёжик", "Привет, мир. ЁЖИК ёжик"},
      {"😀 ок ✓ 日本語", "😀 ок ✓ 日本語"},
      {"Ünïcødé façade", "Ünïcødé façade"},
      {"a\tb\nc\r\nd", "a\tb\rc\rd"},  // line ends are the Return key
      // More letters than the map has spare codes: the codes are lent again on the way.
      {"Съешь же ещё этих мягких французских булок, да выпей же чаю",
       "Съешь же ещё этих мягких французских булок, да выпей же чаю"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Typed(c.text), c.got) << c.text;
  // Typed again, the characters find the key codes they were given.
  EXPECT_EQ(Typed("Привет 😀"), "Привет 😀");
}

// With the screen saver on, screen work is refused; the clipboard, the window list and
// "open" still answer.
TEST_F(X11Input, TheScreenLockHoldsHere) {
  Display* d = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(d, nullptr);
  XForceScreenSaver(d, ScreenSaverActive);
  XSync(d, False);
  const std::string lockText =
      "экран Mac заблокирован: это снимает человек, агенту экран сейчас недоступен";
  for (const char* op : {"screenshot", "move", "click", "drag", "scroll", "key", "type", "focus"}) {
    EXPECT_EQ(Err(op, {{"keys", "a"}, {"text", "a"}, {"title", "блокнот"}}), lockText) << op;
  }
  EXPECT_EQ(Ok("clipboard", {{"text", "x"}}), Json({{"set", true}}));
  EXPECT_EQ(Ok("windows")["windows"].size(), 1u);

  XForceScreenSaver(d, ScreenSaverReset);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(Ok("screenshot")["w"], 800);
}

}  // namespace
}  // namespace zelk::testing

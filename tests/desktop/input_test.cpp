// Pointer and keyboard input: the event requests, key names, typing through the clipboard.
#include "desktop/input_darwin.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/utf8.h"
#include "mac_standin.h"
#include "protocol/platform_texts.h"

namespace zelk::mac {

using namespace std::chrono_literals;

namespace {

using testing::MacStandinTest;

class InputTest : public MacStandinTest {
 protected:
  // The event requests the input script was given, in order.
  std::vector<Json> Requests() {
    // The script name picks the event requests out of the other scripts a test may run. The first
    // argument is itself JSON text, so it is parsed here and compared as a value, not as a string.
    std::vector<Json> out;
    for (const Json& c : Calls("osascript")) {
      if (c["script"] == "input") out.push_back(Json::parse(c["args"][0].get<std::string>()));
    }
    return out;
  }
};

// The sizes pin both tables, so a name dropped or added by mistake shows up here. A modifier entry
// is a pair, the key code and then the flag it sets: cmd+v sends [55,1048576] for the modifier and
// 9 for the key.
TEST(KeyTableTest, Contents) {
  EXPECT_EQ(keyTable().size(), 89u);
  EXPECT_EQ(modifierTable().size(), 11u);
  EXPECT_EQ(keyTable().at("a"), 0);
  EXPECT_EQ(keyTable().at("\\"), 42);
  EXPECT_EQ(keyTable().at("f15"), 113);
  EXPECT_EQ(keyTable().at("mute"), 74);
  EXPECT_EQ(modifierTable().at("win"), std::make_pair(55, 1048576));
  EXPECT_EQ(modifierTable().at("opt"), std::make_pair(58, 524288));
  EXPECT_EQ(modifierTable().at("control"), std::make_pair(59, 262144));
  // pressKeys sorts each part of a combination into modifiers or keys, so a name found in both
  // tables would be ambiguous. Zero is a real code, that of "a", and cannot stand for "not found".
  for (const auto& [name, code] : keyTable()) {
    EXPECT_EQ(modifierTable().count(name), 0u) << name;
    EXPECT_GE(code, 0);
  }
}

TEST_F(InputTest, PressKeys) {
  const std::string tail = " " + std::string(kPlatformTexts.keyNames);
  struct Case {
    std::string keys;
    const char* request;  // the request sent, or null when refused
    std::string error;
  } cases[] = {
      {"cmd+shift+t", R"({"op":"keys","mods":[[55,1048576],[56,131072]],"codes":[17]})", ""},
      {"Cmd + V", R"({"op":"keys","mods":[[55,1048576]],"codes":[9]})", ""},
      {"+", R"({"op":"keys","mods":[],"codes":[24]})", ""},
      {"cmd++", R"({"op":"keys","mods":[[55,1048576]],"codes":[]})", ""},
      {"t+cmd", R"({"op":"keys","mods":[[55,1048576]],"codes":[17]})", ""},
      {"cmd+k+c", R"({"op":"keys","mods":[[55,1048576]],"codes":[40,8]})", ""},
      {"enter", R"({"op":"keys","mods":[],"codes":[36]})", ""},
      {"return", R"({"op":"keys","mods":[],"codes":[36]})", ""},
      {"delete", R"({"op":"keys","mods":[],"codes":[117]})", ""},
      {"backspace", R"({"op":"keys","mods":[],"codes":[51]})", ""},
      {"ALT+F4", R"({"op":"keys","mods":[[58,524288]],"codes":[118]})", ""},
      {"ctrl+ä", nullptr, "неизвестная клавиша \"ä\"" + tail},
      {"cmd+Foo+q", nullptr, "неизвестная клавиша \"Foo\"" + tail},
      {"ctrl+\"", nullptr, "неизвестная клавиша \"\\\"\"" + tail},
      {"\t", nullptr, "неизвестная клавиша \"\\t\"" + tail},
      {"", nullptr, "нет клавиш"},
      {" + + ", nullptr, "нет клавиш"},
      {"++", nullptr, "нет клавиш"},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto r = pressKeys(nullptr, c.keys);
    if (c.request) {
      ASSERT_TRUE(r) << c.keys << ": " << r.error().Text();
      auto reqs = Requests();
      ASSERT_EQ(reqs.size(), 1u) << c.keys;
      EXPECT_EQ(reqs[0], Json::parse(c.request)) << c.keys;
    } else {
      ASSERT_FALSE(r) << c.keys;
      EXPECT_EQ(r.error().Text(), c.error) << c.keys;
      EXPECT_TRUE(Calls("osascript").empty()) << c.keys;  // nothing posted
    }
  }
}

TEST_F(InputTest, MissingAccessibility) {
  // With the permission denied, the caller gets instructions for the person in place of a script
  // error.
  SetScenario({{"ax", false}});
  auto r = click(nullptr, {1, 2}, MouseButton::kLeft, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "у ZELK нет разрешения «Универсальный доступ»: человек включает его в Системных "
            "настройках, «Конфиденциальность и безопасность», «Универсальный доступ», затем "
            "перезапускает ZELK");
  // Any other script failure passes through with its own text and without the permission advice.
  SetScenario({{"jxa", {{"input", {{"fail", "execution error: boom (-2700)"}}}}}});
  r = pressKeys(nullptr, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "execution error: boom (-2700)");
}

// Each event sequence is one request, one argument after the constant script.
TEST_F(InputTest, PointerRequests) {
  struct Case {
    const char* label;
    // Each call is stored and made in the loop, after the log is cleared, so that its request is
    // counted with its own case.
    std::function<Result<void>()> call;
    const char* request;
  } cases[] = {
      {"move",
       [] {
         // Negative coordinates are valid: a display left of the primary one or above it has them.
         return movePointer(nullptr, {10.5, -20});
       },
       R"({"op":"move","x":10.5,"y":-20.0})"},
      {"click",
       [] {
         return click(nullptr, {5, 6}, MouseButton::kLeft, false);
       },
       R"({"op":"click","x":5.0,"y":6.0,"b":0,"double":false})"},
      {"right double click",
       [] {
         // The button travels as a number: 0 for left, 1 for right, 2 for middle.
         return click(nullptr, {5, 6}, MouseButton::kRight, true);
       },
       R"({"op":"click","x":5.0,"y":6.0,"b":1,"double":true})"},
      {"middle click",
       [] {
         return click(nullptr, {0, 0}, MouseButton::kMiddle, false);
       },
       R"({"op":"click","x":0.0,"y":0.0,"b":2,"double":false})"},
      {"drag",
       [] {
         return drag(nullptr, {1, 2}, {300.25, -4});
       },
       R"({"op":"drag","x1":1.0,"y1":2.0,"x2":300.25,"y2":-4.0})"},
      {"scroll",
       [] {
         // The horizontal amount comes first in the call, so -1.5 becomes dx and 2 becomes dy.
         // Swapping them would scroll along the wrong axis.
         return scroll(nullptr, {100, 200}, -1.5, 2);
       },
       R"({"op":"scroll","x":100.0,"y":200.0,"dy":2.0,"dx":-1.5})"},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto r = c.call();
    ASSERT_TRUE(r) << c.label << ": " << r.error().Text();
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], Json::parse(c.request)) << c.label;
    // The request is one argument after the script, never part of it.
    auto call = Calls("osascript").back();
    EXPECT_EQ(call["args"].size(), 1u);
  }
}

// typeText reads the clipboard, puts the new text there, presses cmd+v, waits, and puts the old
// text back. The checks below follow that path through the logs of the separate tools.
TEST_F(InputTest, TypePastesAndRestoresTheClipboard) {
  SetClipboard("old text");
  auto start = Clock::now();
  auto r = typeText(nullptr, "Привет, мир");
  ASSERT_TRUE(r) << r.error().Text();
  // The target program reads the clipboard some time after the key press. Restoring it too soon
  // would paste the old text, hence a lower bound on the time taken.
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_EQ(Clipboard(), "old text");
  auto copies = Calls("pbcopy");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0]["stdin"], "Привет, мир");
  EXPECT_EQ(copies[1]["stdin"], "old text");
  // pbcopy decodes its input by the locale. Without a UTF-8 one the Cyrillic text could arrive
  // garbled.
  EXPECT_EQ(copies[0]["LANG"], "en_US.UTF-8");
  EXPECT_EQ(copies[0]["LC_CTYPE"], "UTF-8");
  // One read is enough, and it has to come before the first copy, which overwrites the old text.
  EXPECT_EQ(Calls("pbpaste").size(), 1u);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], Json::parse(R"({"op":"keys","mods":[[55,1048576]],"codes":[9]})"));
}

TEST_F(InputTest, TypeEdgeCases) {
  // Empty text: nothing at all.
  SetClipboard("keep");
  // With nothing to paste, even a save and restore would be needless and could lose a clipboard
  // that holds no text.
  ASSERT_TRUE(typeText(nullptr, ""));
  EXPECT_TRUE(Calls("pbcopy").empty());
  EXPECT_TRUE(Calls("pbpaste").empty());
  EXPECT_TRUE(Calls("osascript").empty());
  EXPECT_EQ(Clipboard(), "keep");

  // A clipboard without text (an image) comes back as empty text.
  SetClipboard(std::nullopt);
  ASSERT_TRUE(typeText(nullptr, "x"));
  EXPECT_EQ(Clipboard(), "");

  // The clipboard refuses the text: nothing is typed.
  ClearCalls();
  // The failure has to stop the sequence before cmd+v, which would otherwise paste whatever the
  // clipboard still held.
  SetScenario({{"pbcopy", {{"fail", "pbcopy: broken"}}}});
  auto r = typeText(nullptr, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "pbcopy: broken");
  EXPECT_TRUE(Requests().empty());
}

// Printable letters stay as they are, also outside ASCII. Quotes, backslashes and control
// characters are escaped, with two hex digits where there is no short form.
TEST(GoQuoteTest, LikeGo) {
  EXPECT_EQ(quoteText("ä"), "\"ä\"");
  EXPECT_EQ(quoteText("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoteText("\n\x01\x7f"), "\"\\n\\x01\\x7f\"");
  // A byte that is not valid UTF-8 is written as that byte, so the quoted text stays readable and
  // the byte is not lost.
  EXPECT_EQ(quoteText("\xff"), "\"\\xff\"");
  // The soft hyphen and the line separator are valid characters but not printable, so they appear
  // as four-digit escapes.
  EXPECT_EQ(quoteText("\u00ad\u2028"), "\"\\u00ad\\u2028\"");
}

}  // namespace
}  // namespace zelk::mac

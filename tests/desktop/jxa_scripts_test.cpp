// The program's own scripts, run under node against the recording mock of the scripting
// bridge: the events they post and the System Events calls they make, from their own run.
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "desktop/input_darwin.h"
#include "desktop/shot_darwin.h"
#include "desktop/windows_darwin.h"
#include "mac_standin.h"

namespace zelk::mac {
namespace {

using testing::laptopDisplay;
using testing::MacStandinTest;

// Splits the mock's record for one script in two: Posted turns the events and waits into short
// lines, Others keeps the remaining calls as JSON. A test can then compare a whole sequence at
// once, order included.
class JxaScripts : public MacStandinTest {
 protected:
  // What the script `name` posted, with the waits between, one line each:
  // "mouse <type> <x>,<y> button <b>[ state <s>]", "key <code> down|up flags <f>",
  // "scroll units <u> <amounts> at <x>,<y>", "delay <seconds>".
  std::vector<std::string> Posted(const std::string& name) const {
    std::vector<std::string> out;
    auto num = [](const Json& v) { return DumpJson(v); };
    for (const Json& c : Bridge(name)) {
      const std::string fn = c.value("fn", "");
      // Waits stay in their place among the events, so a delay moved to the wrong side of a click
      // fails the comparison.
      if (fn == "delay") out.push_back("delay " + num(c["args"][0]));
      // Creating an event is recorded too, but only a posted one has an effect, so the others give
      // no line.
      if (fn != "CGEventPost") continue;
      const Json& e = c["event"];
      std::string line;
      if (e["kind"] == "mouse") {
        line = "mouse " + num(e["type"]) + " " + num(e["x"]) + "," + num(e["y"]) + " button " +
               num(e["button"]);
        // The state is the click count: presses and releases carry it, plain moves do not. It is
        // printed only when the script set it, so a missing count is visible in the line.
        if (e.contains("state")) line += " state " + num(e["state"]);
      } else if (e["kind"] == "key") {
        line = "key " + num(e["code"]) + (e["down"].get<bool>() ? " down" : " up") + " flags " +
               num(e["flags"]);
      } else {
        std::string amounts;
        // A comma goes before each amount but the first: -6 and 4.5 give "-6,4.5".
        for (const Json& a : e["amounts"]) amounts += (amounts.empty() ? "" : ",") + num(a);
        line = "scroll units " + num(e["units"]) + " " + amounts + " at " + num(e["x"]) + "," +
               num(e["y"]);
      }
      // Zero is the expected first argument and stays out of the text. Any other value adds a
      // suffix that no expected line has, so the comparison fails.
      if (c["args"][0] != 0) line += " tap " + num(c["args"][0]);
      out.push_back(line);
    }
    return out;
  }
  // The bridge calls of `name` other than those of events and waits.
  std::vector<Json> Others(const std::string& name) const {
    std::vector<Json> out;
    for (const Json& c : Bridge(name)) {
      std::string fn = c.value("fn", "");
      // The prefix covers creating, changing and posting events alike. What remains are permission
      // checks and System Events calls.
      if (fn == "delay" || fn.starts_with("CGEvent")) continue;
      out.push_back(c);
    }
    return out;
  }
};

using Lines = std::vector<std::string>;

// A click is a move, a short wait, then press and release. Types 1 and 2 are the left button going
// down and up, 3 and 4 the right, 25 and 26 the middle. The second click of a pair carries state
// 2, by which programs tell a double click from two single ones. The leading move has button 0
// whichever button follows.
TEST_F(JxaScripts, ClickTypesStatesAndDelays) {
  struct Case {
    MouseButton button;
    bool twice;
    Lines posted;
  } cases[] = {
      {MouseButton::kLeft,
       false,
       {"mouse 5 5,6.5 button 0", "delay 0.03", "mouse 1 5,6.5 button 0 state 1",
        "mouse 2 5,6.5 button 0 state 1"}},
      {MouseButton::kLeft,
       true,
       {"mouse 5 5,6.5 button 0", "delay 0.03", "mouse 1 5,6.5 button 0 state 1",
        "mouse 2 5,6.5 button 0 state 1", "delay 0.06", "mouse 1 5,6.5 button 0 state 2",
        "mouse 2 5,6.5 button 0 state 2"}},
      {MouseButton::kRight,
       true,
       {"mouse 5 5,6.5 button 0", "delay 0.03", "mouse 3 5,6.5 button 1 state 1",
        "mouse 4 5,6.5 button 1 state 1", "delay 0.06", "mouse 3 5,6.5 button 1 state 2",
        "mouse 4 5,6.5 button 1 state 2"}},
      {MouseButton::kMiddle,
       false,
       {"mouse 5 5,6.5 button 0", "delay 0.03", "mouse 25 5,6.5 button 2 state 1",
        "mouse 26 5,6.5 button 2 state 1"}},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto r = click(nullptr, {5, 6.5}, c.button, c.twice);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(Posted("input"), c.posted) << int(c.button) << " " << c.twice;
  }

  // A plain move is a single event with no wait. The negative x is a point on a display left of
  // the primary one.
  ClearCalls();
  ASSERT_TRUE(movePointer(nullptr, {-1920, 3.25}));
  EXPECT_EQ(Posted("input"), Lines({"mouse 5 -1920,3.25 button 0"}));
}

// The pointer goes to the start, presses, moves in twelve equal steps and releases at the end.
// From 0,0 to 120,-24 each step adds 10 and -2, so the third lands on 30,-6.
TEST_F(JxaScripts, DragInTwelveSteps) {
  ASSERT_TRUE(drag(nullptr, {0, 0}, {120, -24}));
  Lines want = {"mouse 5 0,0 button 0", "delay 0.04", "mouse 1 0,0 button 0 state 1"};
  for (int i = 1; i <= 12; i++) {
    want.push_back("mouse 6 " + std::to_string(10 * i) + "," + std::to_string(-2 * i) +
                   " button 0");
    want.push_back("delay 0.015");
  }
  // The release follows a further wait after the last step's own, so two delays stand in a row
  // here.
  want.push_back("delay 0.04");
  want.push_back("mouse 2 120,-24 button 0 state 1");
  EXPECT_EQ(Posted("input"), want);

  // Fractions of the way stay exact, and the last step lands on the end point.
  ClearCalls();
  ASSERT_TRUE(drag(nullptr, {1, 2}, {300.25, -4}));
  auto posted = Posted("input");
  // Three lines up to the press, twelve moves with a wait after each, then the last wait and the
  // release: 29 in all.
  ASSERT_EQ(posted.size(), 3u + 24 + 2);
  // The first step is a twelfth of the way: 1 + 299.25/12 = 25.9375 and 2 - 6/12 = 1.5. Moves
  // stand at every second index from 3, so the twelfth is at 3 + 2·11 = 25.
  EXPECT_EQ(posted[3], "mouse 6 25.9375,1.5 button 0");
  EXPECT_EQ(posted[25], "mouse 6 300.25,-4 button 0");
}

// dy 2 scrolls down six lines: the wheel amounts are -3·dy and -3·dx.
TEST_F(JxaScripts, ScrollAndItsFallback) {
  // The pointer moves first, because a wheel event acts on what lies under it.
  const Lines posted = {"mouse 5 100,200 button 0", "delay 0.03",
                        "scroll units 1 -6,4.5 at 100,200"};
  ASSERT_TRUE(scroll(nullptr, {100, 200}, -1.5, 2));
  EXPECT_EQ(Posted("input"), posted);
  // Finds the first creation call of either form. It returns null when there is none, so a scroll
  // event that was never created fails the comparison.
  auto created = [&] {
    for (const Json& c : Bridge("input")) {
      if (c["fn"].get<std::string>().starts_with("CGEventCreateScrollWheelEvent")) return c;
    }
    return Json();
  };
  // The arguments after null are the units, the number of wheels, then the vertical amount before
  // the horizontal one. The final 0 is the unused third wheel.
  EXPECT_EQ(created(), Json::parse(R"({"fn":"CGEventCreateScrollWheelEvent2",
                                       "args":[null,1,2,-6,4.5,0]})"));

  // Before macOS 13 there is no newer call: the older one, without the third wheel.
  ClearCalls();
  // Takes the newer call away from the mock. The posted lines must not change, only the call that
  // made the event.
  SetScenario({{"scroll2", false}});
  ASSERT_TRUE(scroll(nullptr, {100, 200}, -1.5, 2));
  EXPECT_EQ(Posted("input"), posted);
  EXPECT_EQ(created(), Json::parse(R"({"fn":"CGEventCreateScrollWheelEvent",
                                       "args":[null,1,2,-6,4.5]})"));
}

TEST_F(JxaScripts, KeyFlagSequence) {
  ASSERT_TRUE(pressKeys(nullptr, "cmd+shift+t"));
  // Flags add up as modifiers go down: 1048576 + 131072 = 1179648. Release runs in reverse order,
  // and each release already shows the flags without the key let go, so the last one ends at 0.
  EXPECT_EQ(Posted("input"), Lines({"key 55 down flags 1048576", "key 56 down flags 1179648",
                                    "key 17 down flags 1179648", "key 17 up flags 1179648",
                                    "key 56 up flags 1048576", "key 55 up flags 0"}));

  // Keys one after the other under the held modifiers; plain keys carry no flags.
  ClearCalls();
  // ctrl stands between the two keys in the text but is pressed before both and released after
  // both.
  ASSERT_TRUE(pressKeys(nullptr, "k+ctrl+c"));
  EXPECT_EQ(Posted("input"),
            Lines({"key 59 down flags 262144", "key 40 down flags 262144", "key 40 up flags 262144",
                   "key 8 down flags 262144", "key 8 up flags 262144", "key 59 up flags 0"}));
  ClearCalls();
  ASSERT_TRUE(pressKeys(nullptr, "+"));
  EXPECT_EQ(Posted("input"), Lines({"key 24 down flags 0", "key 24 up flags 0"}));
}

TEST_F(JxaScripts, NoAccessibilityPromptsAndPostsNothing) {
  SetScenario({{"ax", false}});
  const std::string text =
      "у ZELK нет разрешения «Универсальный доступ»: человек включает его в Системных "
      "настройках, «Конфиденциальность и безопасность», «Универсальный доступ», затем "
      "перезапускает ZELK";
  // The operations are stored and called in the loop, so each starts with an empty record. Typing
  // has its own test below, since it must also restore the clipboard.
  std::function<Result<void>()> calls[] = {
      [] {
        return movePointer(nullptr, {1, 2});
      },
      [] {
        return click(nullptr, {1, 2}, MouseButton::kLeft, true);
      },
      [] {
        return drag(nullptr, {1, 2}, {3, 4});
      },
      [] {
        return scroll(nullptr, {1, 2}, 0, 1);
      },
      [] { return pressKeys(nullptr, "cmd+q"); },
  };
  for (auto& call : calls) {
    ClearCalls();
    auto r = call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), text);
    // Compares the full record, not the filtered one: the check, then the request that shows the
    // system prompt, and nothing else. Not even an event was created or a wait made, so a refused
    // operation leaves nothing half done.
    EXPECT_EQ(Bridge("input"), std::vector<Json>({
                                   Json::parse(R"({"fn":"AXIsProcessTrusted","args":[]})"),
                                   Json::parse(R"({"fn":"AXIsProcessTrustedWithOptions",
                                     "args":[{"$":{"AXTrustedCheckOptionPrompt":true}}]})"),
                               }));
  }
}

TEST_F(JxaScripts, ScreenRecordingCheck) {
  // The permission is checked before the picture is taken, and a refusal gives an error in place
  // of an image.
  SetScenario({{"displays", {laptopDisplay()}}, {"screen_recording", false}});
  auto shot = screenshot(nullptr, 0, 0);
  ASSERT_FALSE(shot);
  EXPECT_NE(shot.error().Text().find("«Запись экрана»"), std::string::npos);
  // The check asks the system to offer the permission to the person.
  EXPECT_EQ(Others("shotcheck"),
            std::vector<Json>({Json::parse(R"({"fn":"CGPreflightScreenCaptureAccess","args":[]})"),
                               Json::parse(R"({"fn":"CGRequestScreenCaptureAccess","args":[]})")}));

  ClearCalls();
  // A new scenario replaces the old one whole, so leaving out the permission entry grants it
  // again.
  SetScenario({{"displays", {laptopDisplay()}}});
  ASSERT_TRUE(screenshot(nullptr, 0, 0));
  // With permission already given the request is not made, and the person sees no prompt.
  EXPECT_EQ(
      Others("shotcheck"),
      std::vector<Json>({Json::parse(R"({"fn":"CGPreflightScreenCaptureAccess","args":[]})")}));
}

// Makes n windows that can be told apart: the title and x both carry the window's number, the
// other values are fixed.
Json windowsOf(int n) {
  Json w = Json::array();
  for (int i = 0; i < n; i++) {
    w.push_back({{"title", "w" + std::to_string(i)}, {"x", i}, {"y", 2}, {"w", 30}, {"h", 40}});
  }
  return w;
}

// A handle is the process id times 1000 plus the window's number, so window 4 of process 200 is
// 200004. At most 50 windows of a process are looked at, which keeps the number below 1000 and
// lets the handle be split again. A process or window that cannot be read is left out without
// failing the list, and background processes are not listed.
TEST_F(JxaScripts, WindowListing) {
  Json many = windowsOf(70);
  many[3]["unreadable"] = true;  // skipped, and the next keeps its own number
  Json front = windowsOf(2);
  front[0]["unreadable"] = true;  // the frontmost's first window: no window is focused
  // A window with no title is still listed, with an empty one.
  front[1]["title"] = nullptr;
  front[1]["minimized"] = true;
  SetScenario(
      {{"apps",
        Json::array({
            {{"name", "Terminal"}, {"pid", 200}, {"windows", many}},
            {{"name", "Gone"}, {"pid", 250}, {"unreadable", true}, {"windows", windowsOf(1)}},
            {{"name", "Dock"}, {"pid", 260}, {"background", true}, {"windows", windowsOf(1)}},
            {{"name", "Finder"}, {"pid", 300}, {"frontmost", true}, {"windows", front}},
            {{"name", "Mail"}, {"pid", 7}, {"windows", windowsOf(1)}},
        })}});
  auto res = topWindows(nullptr);
  ASSERT_TRUE(res) << res.error().Text();
  std::vector<uint64_t> handles;
  for (const winInfo& w : *res) handles.push_back(w.Hwnd);
  std::vector<uint64_t> want;
  // The limit counts positions, not readable windows: numbers 0 to 49 are tried and number 3 drops
  // out, leaving 49. Window 50 does not move up to fill the gap.
  for (uint64_t j = 0; j < 50; j++) {
    if (j != 3) want.push_back(200000 + j);
  }
  // The frontmost process keeps only its second window, still numbered 1. The unreadable and
  // background processes between add nothing.
  want.push_back(300001);
  want.push_back(7000);
  EXPECT_EQ(handles, want);

  // Index 3 holds window 4, because window 3 was skipped.
  const winInfo& t4 = (*res)[3];
  EXPECT_EQ(t4.Title, "w4");
  EXPECT_EQ(t4.Process, "Terminal");
  EXPECT_EQ(std::vector<int64_t>({t4.X, t4.Y, t4.W, t4.H}), std::vector<int64_t>({4, 2, 30, 40}));
  EXPECT_FALSE(t4.Focused);
  // The 49 windows of the first process fill indexes 0 to 48, so this is the next process's one
  // readable window.
  const winInfo& f1 = (*res)[49];
  EXPECT_EQ(f1.Title, "");
  EXPECT_TRUE(f1.Minimized);
  EXPECT_FALSE(f1.Focused);
  for (const winInfo& w : *res) EXPECT_FALSE(w.Focused) << w.Hwnd;

  // Background processes are excluded by one filtered query, not by asking each process in turn.
  EXPECT_EQ(Others("windows"), std::vector<Json>({Json::parse(
                                   R"({"fn":"applicationProcesses.whose",
                                       "args":[{"backgroundOnly":false}]})")}));

  // With a readable first window, that one is the focused one.
  front[0].erase("unreadable");
  SetScenario(
      {{"apps",
        Json::array(
            {{{"name", "Finder"}, {"pid", 300}, {"frontmost", true}, {"windows", front}}})}});
  res = topWindows(nullptr);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->size(), 2u);
  // Only the first window of the frontmost process counts as focused, so the second is not, though
  // its process is in front.
  EXPECT_TRUE((*res)[0].Focused);
  EXPECT_FALSE((*res)[1].Focused);
}

// The result names what was focused: the window's title, or the process name when the title is
// empty or missing.
TEST_F(JxaScripts, FocusRaisesAndFallsBackToTheName) {
  Json wins = windowsOf(3);
  wins[1]["title"] = "";
  wins[2]["noraise"] = true;  // the raise fails; the window is named all the same
  Json untitled = windowsOf(1);
  untitled[0]["title"] = nullptr;
  SetScenario(
      {{"apps", Json::array({{{"name", "Safari"}, {"pid", 400}, {"windows", wins}},
                             {{"name", "Preview"}, {"pid", 500}, {"windows", untitled}}})}});
  struct Case {
    uint64_t hwnd;
    std::string focused;
  } cases[] = {{400000, "w0"}, {400001, "Safari"}, {400002, "w2"}, {500000, "Preview"}};
  for (const auto& c : cases) {
    ClearCalls();
    auto res = focus(nullptr, c.hwnd, "");
    ASSERT_TRUE(res) << c.hwnd << ": " << res.error().Text();
    EXPECT_EQ(*res, c.focused) << c.hwnd;
    // Undoes the handle: 400002 / 1000 = 400 is the process, 400002 % 1000 = 2 the window.
    const uint64_t pid = c.hwnd / 1000, idx = c.hwnd % 1000;
    // The process is looked up by its id, brought to the front, and then the window is raised. The
    // calls are the same in each case. For 400002 the raise is tried and fails, but the process is
    // already in front, so focus still succeeds.
    EXPECT_EQ(Others("focus"),
              std::vector<Json>({
                  {{"fn", "applicationProcesses.whose"}, {"args", {{{"unixId", pid}}}}},
                  {{"fn", "set"}, {"args", {"frontmost", pid, true}}},
                  {{"fn", "perform"}, {"args", {"AXRaise", pid, idx}}},
              }))
        << c.hwnd;
  }
}

// Once the clipboard has been overwritten, a failed paste must not skip the restore, or the person
// would lose what they had copied.
TEST_F(JxaScripts, TypeRestoresTheClipboardWhenThePasteFails) {
  struct Case {
    const char* label;
    Json scenario;
    std::string error;
  } cases[] = {
      {"no accessibility", {{"ax", false}}, "у ZELK нет разрешения «Универсальный доступ»"},
      {"script fails",
       {{"jxa", {{"input", {{"fail", "execution error: boom (-2700)"}}}}}},
       "execution error: boom (-2700)"},
  };
  for (const auto& c : cases) {
    ClearCalls();
    SetScenario(c.scenario);
    // Set anew for each case, so a restore that failed in one cannot affect the next.
    SetClipboard("old text");
    auto r = typeText(nullptr, "новый");
    ASSERT_FALSE(r) << c.label;
    // Only the beginning is compared, as the permission message goes on with instructions that
    // other tests check in full.
    EXPECT_TRUE(r.error().Text().starts_with(c.error)) << c.label << ": " << r.error().Text();
    EXPECT_EQ(Clipboard(), "old text") << c.label;
    auto copies = Calls("pbcopy");
    // Two copies show that the text did reach the clipboard and was then replaced, and not that
    // the clipboard was simply never touched.
    ASSERT_EQ(copies.size(), 2u) << c.label;
    EXPECT_EQ(copies[0]["stdin"], "новый") << c.label;
    EXPECT_EQ(copies[1]["stdin"], "old text") << c.label;
    EXPECT_TRUE(Posted("input").empty()) << c.label;
  }
}

}  // namespace
}  // namespace zelk::mac

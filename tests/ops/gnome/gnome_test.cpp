// The GNOME backend's operations on a real headless mutter: the displays and the picture, the
// pointer and the keys landing in the test client's window, typed text of every script, the
// clipboard with other Wayland clients, and the refusal of windows.
#include "gnome_fixture.h"

#include <cmath>
#include <cstdio>

#include "desktop/choose.h"
#include "desktop/gnome.h"
#include "group_process.h"
#include "platform/process.h"
#include "wait_for.h"

namespace zelk::testing {
namespace {

using Gnome = GnomeTest;

TEST_F(Gnome, TheDisplayIsMuttersVirtualMonitor) {
  Json info = Ok("info");
  ASSERT_EQ(info["screens"].size(), 1u) << info.dump();
  const Json& s = info["screens"][0];
  EXPECT_EQ(s["x"], 0);
  EXPECT_EQ(s["y"], 0);
  EXPECT_EQ(s["w"], 1280);
  EXPECT_EQ(s["h"], 800);
  EXPECT_EQ(s["primary"], true);
  EXPECT_EQ(s["scale"], 1.0);
}

TEST_F(Gnome, ThePictureShowsTheClientsQuarters) {
  for (int max : {0, 640}) {
    Json shot = Ok("screenshot", {{"max", max}});
    const int w = max == 0 ? 1280 : 640, h = max == 0 ? 800 : 400;
    EXPECT_EQ(shot["w"], w);
    EXPECT_EQ(shot["h"], h);
    EXPECT_EQ(shot["sx"], 0);
    EXPECT_EQ(shot["sy"], 0);
    EXPECT_EQ(shot["sw"], 1280);
    EXPECT_EQ(shot["sh"], 800);
    EXPECT_EQ(shot["screen"], 0);
    std::string why;
    EXPECT_TRUE(GnomeClient::ShownIn(shot, &why)) << why << " (max " << max << ")";
  }
}

TEST_F(Gnome, ClicksLandAtTheirPoints) {
  struct Case {
    double x, y;
    const char* button;
    int evdev;
  } cases[] = {
      {100, 120, "left", 0x110}, {1000.6, 700.2, "right", 0x111}, {640, 400, "middle", 0x112}};
  for (const Case& c : cases) {
    const size_t from = client().Count();
    Ok("click", {{"x", c.x}, {"y", c.y}, {"button", c.button}});
    auto line = client().WaitLine("click ", from);
    ASSERT_TRUE(line) << c.button;
    EXPECT_EQ(*line, "click " + std::to_string(int(c.x)) + " " + std::to_string(int(c.y)) + " " +
                         std::to_string(c.evdev));
  }
  const size_t from = client().Count();
  Ok("click", {{"x", 50}, {"y", 60}, {"double", true}});
  ASSERT_TRUE(client().WaitLine("click 50 60", from));
  auto second = client().WaitLine("click 50 60", client().Count() > from + 1 ? from + 1 : from);
  ASSERT_TRUE(second);
}

TEST_F(Gnome, ScrollStepsKeepTheirSign) {
  for (auto [dx, dy, want] :
       {std::tuple{0.0, 2.0, "scroll 0 1"}, {0.0, -1.0, "scroll 0 -1"}, {1.0, 0.0, "scroll 1 1"}}) {
    const size_t from = client().Count();
    Ok("scroll", {{"x", 300}, {"y", 300}, {"dx", dx}, {"dy", dy}});
    auto line = client().WaitLine("scroll ", from);
    ASSERT_TRUE(line) << want;
    EXPECT_EQ(*line, want) << dx << "," << dy;
  }
}

TEST_F(Gnome, KeyCombinationsArriveWithTheirModifiers) {
  for (auto [keys, want] : {std::pair{"cmd+shift+t", "key T shift+super"},
                            {"ctrl+a", "key a ctrl"},
                            {"enter", "key Return -"},
                            {"option+x", "key x alt"},
                            {"f5", "key F5 -"},
                            {"+", "key equal -"}}) {
    const size_t from = client().Count();
    Ok("key", {{"keys", keys}});
    auto line = client().WaitLine("key ", from);
    ASSERT_TRUE(line) << keys;
    EXPECT_EQ(*line, want) << keys;
  }
  // Nothing of a refused combination is pressed.
  EXPECT_NE(Err("key", {{"keys", "ctrl+ä"}}).find("неизвестная клавиша"), std::string::npos);
}

TEST_F(Gnome, TypedTextArrivesInEveryScript) {
  for (const std::string text : {"Hello, World! 123 ~`@#$%^&*()_+{}|:\"<>?", "Привет, мир",
                                 "mixed: Ёж and 😀 here", "é ñ ü"}) {
    const size_t from = client().Count();
    Ok("type", {{"text", text}});
    Ok("key", {{"keys", "esc"}});
    auto got = client().TextUntil("key Escape", from);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, text);
  }
}

TEST_F(Gnome, WindowsAndFocusSayWhyNot) {
  for (const char* op : {"windows", "focus"}) {
    EXPECT_EQ(Err(op, {{"title", "zelk"}}), kGnomeNoWindows) << op;
  }
}

TEST_F(Gnome, TheStartUpChoiceFindsMutterOnWaylandOnly) {
  EXPECT_TRUE(probeGnome());
  EXPECT_EQ(chooseDesktop(std::nullopt, mutter().waylandDisplay()).kind, DesktopKind::kGnome);
  // Without a Wayland session the bus is not asked.
  EXPECT_EQ(chooseDesktop(std::nullopt, std::nullopt).kind, DesktopKind::kNone);
  EXPECT_EQ(Ok("info")["desktop"], "gnome");
}

// wl-paste's answer: the clipboard as another Wayland client reads it.
std::string wlPaste() {
  ProcessSpec call;
  call.argv = {FindProgram("wl-paste").value_or("wl-paste"), "--no-newline"};
  auto r = RunProcess(Context::WithTimeout(Context::Background(), std::chrono::seconds(20)), call);
  EXPECT_TRUE(r && r->Ok()) << (r ? r->Describe() + r->err : r.error().Text());
  return r ? r->out : "";
}

// Last: wl-clipboard takes the keyboard focus for a moment to reach the clipboard.
TEST_F(Gnome, TheClipboardRoundTripsWithOtherClients) {
  if (!FindProgram("wl-paste")) GTEST_SKIP() << "wl-clipboard не установлен (scripts/deps)";
  for (const std::string text : {"plain text", "Привет, мир 😀\nвторая строка", ""}) {
    EXPECT_EQ(Ok("clipboard", {{"text", text}}), Json({{"set", true}}));
    if (!text.empty()) {  // wl-paste fails on an empty selection
      EXPECT_EQ(wlPaste(), text);
    }
    EXPECT_EQ(Ok("clipboard")["text"], text);
  }
  const std::string copied = "из wl-copy: Ёж 🦔";
  const size_t before = client().Count();
  GroupProcess copy("exec wl-copy --foreground '" + copied + "'");
  EXPECT_TRUE(waitFor([&] { return Ok("clipboard")["text"] == copied; }))
      << Ok("clipboard").dump() << " while wl-paste reads " << wlPaste()
      << "; wl-copy: " << copy.Output();
  // wl-copy takes the keyboard focus to set the clipboard (mutter has no data-control); our
  // window has it back before the keys go to it.
  ASSERT_TRUE(client().WaitLine("blur", before));
  const auto lines = client().Lines();
  size_t blur = before;
  while (lines[blur] != "blur") blur++;
  ASSERT_TRUE(client().WaitLine("focus", blur + 1));
  // Typing off the layout goes through the clipboard and gives the text back afterwards.
  const size_t from = client().Count();
  Ok("type", {{"text", "ж"}});
  Ok("key", {{"keys", "esc"}});
  EXPECT_EQ(client().TextUntil("key Escape", from), "ж");
  EXPECT_EQ(Ok("clipboard")["text"], copied);
}

}  // namespace
}  // namespace zelk::testing

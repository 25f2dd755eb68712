// Windows, clipboard, opening things, the lock test and the system facts.
#include "desktop/windows_darwin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/mac_darwin.h"
#include "mac_standin.h"
#include "platform/platform.h"
#include "scoped_env.h"

namespace zelk::mac {
namespace {

using testing::MacStandinTest;

Json app(const std::string& name, int pid, std::vector<std::string> titles, bool front = false) {
  Json wins = Json::array();
  for (size_t i = 0; i < titles.size(); i++) {
    // The x coordinate equals the window's index, which gives the windows of one application
    // different positions.
    wins.push_back({{"title", titles[i]}, {"x", int(i)}, {"y", 25}, {"w", 800}, {"h", 600}});
  }
  return {{"name", name}, {"pid", pid}, {"frontmost", front}, {"windows", wins}};
}

class WindowsTest : public MacStandinTest {
 protected:
  void SetUp() override {
    MacStandinTest::SetUp();
    std::vector<std::string> many;
    // Seventy windows exceed the 50 that the listing takes from one application, so the cut can be
    // observed.
    for (int i = 0; i < 70; i++) many.push_back("doc " + std::to_string(i));
    Json finder = app("Finder", 300, {"Загрузки", "Документы"});
    // Only the second Finder window is minimized, so the flag has to be carried per window and not
    // per application.
    finder["windows"][1]["minimized"] = true;
    apps_ = Json::array(
        {app("Terminal", 200, many, true), finder, app("Safari", 400, {"Apple", "Start Page"}),
         app("TextEdit", 500, {"notes.txt", "README.md"}), app("Dock", 600, {"x"})});
    // The Dock has a window, yet a background application must not show up in the listing.
    apps_[4]["background"] = true;
    SetScenario({{"apps", apps_}});
  }
  // Listing and focusing both run through osascript, so the calls are filtered by script name. The
  // focus script's first argument is JSON text holding the process id and the window index.
  std::vector<Json> FocusRequests() {
    std::vector<Json> out;
    for (const Json& c : Calls("osascript")) {
      if (c["script"] == "focus") out.push_back(Json::parse(c["args"][0].get<std::string>()));
    }
    return out;
  }
  // Kept in the fixture so that a test can build a new scenario from the same applications and add
  // a refusal to it.
  Json apps_;
};

TEST_F(WindowsTest, Listing) {
  auto res = topWindows(nullptr);
  ASSERT_TRUE(res) << res.error().Text();
  const std::vector<winInfo>& w = *res;
  // Terminal gives 50 of its 70 windows; Finder, Safari and TextEdit give two each; the Dock gives
  // none.
  ASSERT_EQ(w.size(), 50u + 2 + 2 + 2);
  EXPECT_EQ(w[0].Hwnd, 200000u);
  EXPECT_EQ(w[0].Title, "doc 0");
  EXPECT_EQ(w[0].Process, "Terminal");
  EXPECT_EQ(std::vector<int64_t>({w[0].X, w[0].Y, w[0].W, w[0].H}),
            std::vector<int64_t>({0, 25, 800, 600}));
  EXPECT_TRUE(w[0].Focused);
  EXPECT_FALSE(w[0].Minimized);
  EXPECT_EQ(w[49].Hwnd, 200049u);
  // Belonging to the frontmost application is not enough to be focused.
  EXPECT_FALSE(w[49].Focused);
  EXPECT_EQ(w[50].Hwnd, 300000u);
  EXPECT_EQ(w[50].Title, "Загрузки");
  EXPECT_FALSE(w[50].Minimized);
  EXPECT_TRUE(w[51].Minimized);
  for (const winInfo& x : w) EXPECT_NE(x.Process, "Dock");
}

TEST_F(WindowsTest, RefusedAutomation) {
  const std::string text =
      "macOS не дал ZELK управлять System Events: человек разрешает это в Системных настройках, "
      "«Конфиденциальность и безопасность», «Автоматизация» (ZELK, System Events) и "
      "«Универсальный доступ»";
  // System Events refuses the automation (-1743), or the windows of every process are
  // closed to a program without accessibility (-25211): that is no empty desktop.
  for (const char* refused : {"automation", "ax"}) {
    // The loop value is the scenario key, so each pass switches off one permission. Both must end
    // in the same advice, for listing and for focusing.
    SetScenario({{"apps", apps_}, {refused, false}});
    auto res = topWindows(nullptr);
    ASSERT_FALSE(res) << refused;
    EXPECT_EQ(res.error().Text(), text) << refused;
    auto focused = focus(nullptr, 0, "x");
    ASSERT_FALSE(focused);
    EXPECT_EQ(focused.error().Text(), text);
  }
  // An error code other than the two refusals is passed on word for word, without the advice about
  // permissions.
  SetScenario({{"jxa", {{"windows", {{"fail", "execution error: Error: other (-1728)"}}}}}});
  auto res = topWindows(nullptr);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "execution error: Error: other (-1728)");

  // Valid JSON of the wrong shape is an error too, not an empty list of windows.
  SetScenario({{"jxa", {{"windows", {{"out", "{\"not\":\"a list\"}"}}}}}});
  EXPECT_FALSE(topWindows(nullptr));
}

TEST_F(WindowsTest, Focus) {
  // A nonzero handle decides alone: 999000 is refused although the title "doc 6" would match. With
  // handle 0 the text is looked for inside titles and process names, and the first hit is taken,
  // so "safari" raises that application's first window. An empty title with no handle matches
  // nothing.
  struct Case {
    uint64_t hwnd;
    std::string title;
    Json pidIdx;  // null: refused with the not-found text
    std::string focused;
  } cases[] = {
      {400001, "notes", {{"pid", 400}, {"idx", 1}}, "Start Page"},  // the handle wins
      {400001, "", {{"pid", 400}, {"idx", 1}}, "Start Page"},
      {0, "safari", {{"pid", 400}, {"idx", 0}}, "Apple"},  // a process name, any case
      {0, "readme", {{"pid", 500}, {"idx", 1}}, "README.md"},
      {0, "ЗАГРУЗКИ", {{"pid", 300}, {"idx", 0}}, "Загрузки"},
      {0, "doc 6", {{"pid", 200}, {"idx", 6}}, "doc 6"},
      {200060, "", nullptr, ""},       // past the first 50
      {999000, "doc 6", nullptr, ""},  // the application has quit
      {0, "nothing like it", nullptr, ""},
      {0, "", nullptr, ""},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto res = focus(nullptr, c.hwnd, c.title);
    if (c.pidIdx.is_null()) {
      ASSERT_FALSE(res) << c.hwnd << " " << c.title;
      EXPECT_EQ(res.error().Text(), "окно не найдено: смотрите pc_windows");
      // A window that was not found must not lead to a focus script being run at all.
      EXPECT_TRUE(FocusRequests().empty());
      continue;
    }
    ASSERT_TRUE(res) << c.hwnd << " " << c.title << ": " << res.error().Text();
    EXPECT_EQ(*res, c.focused) << c.hwnd << " " << c.title;
    auto reqs = FocusRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], c.pidIdx) << c.hwnd << " " << c.title;
  }
}

// Titles and process names are compared after lowerText, the listing's lower-caser:
// the Unicode simple mapping, every character (the letters of people's names and titles
// well beyond the first blocks), invalid bytes as U+FFFD.
TEST_F(WindowsTest, FocusMatchesInAnyUnicodeCase) {
  SetScenario({{"apps", Json::array({app("Finder", 300, {"Документы", "ΑΘΗΝΑ 2024"}),
                                     app("Ÿ-Editor", 400, {"İstanbul.txt", "ＦＵＬＬ width"}),
                                     app("Viewer", 500, {"bad \uFFFD byte"}),
                                     app("Ӂурнал", 600, {"Έργο", "Άλφα"}),
                                     app("Notes", 700, {"ȘANTIER", "ŸVES"})})}});
  // Case is folded, but letters are not otherwise equated. The dotted capital İ lowers to a plain
  // i, so "istanbul" matches while the dotless "ıstanbul" does not; "Αθήνα" keeps its accent and
  // misses the unaccented title; full-width letters do not match ASCII ones. An invalid byte such
  // as \xFF becomes U+FFFD and so finds the title that contains that character.
  struct Case {
    std::string title;
    uint64_t hwnd;  // the window raised; 0: none
  } cases[] = {
      {"документы", 300000},
      {"ДОКУМЕНТЫ", 300000},
      {"ДоКуМеНтЫ", 300000},
      {"αθηνα", 300001},
      {"Αθήνα", 0},
      {"ÿ-editor", 400000},
      {"istanbul", 400000},
      {"ıstanbul", 0},
      {"İSTANBUL.TXT", 400000},
      {"ｆｕｌｌ", 400001},
      {"full", 0},
      {"\xFF byte", 500000},
      {"bad \xC3 byte", 500000},
      {"\xEF\xBF\xBD", 500000},
      {"έργο", 600000},
      {"ΈΡΓΟ", 600000},
      {"άλφα", 600001},
      {"ΆΛΦΑ", 600001},
      {"ӂурнал", 600000},
      {"ӁУРНАЛ", 600000},
      {"șantier", 700000},
      {"Șantier", 700000},
      {"ÿves", 700001},
      {"ŸVES", 700001},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto res = focus(nullptr, 0, c.title);
    if (c.hwnd == 0) {
      EXPECT_FALSE(res) << c.title;
      continue;
    }
    ASSERT_TRUE(res) << c.title << ": " << res.error().Text();
    auto reqs = FocusRequests();
    ASSERT_EQ(reqs.size(), 1u) << c.title;
    // Splits the handle back into its parts: 600001 means process 600, window 1.
    EXPECT_EQ(reqs[0], Json({{"pid", c.hwnd / 1000}, {"idx", c.hwnd % 1000}})) << c.title;
  }
}

TEST_F(WindowsTest, Clipboard) {
  // An inherited LC_ALL would override the UTF-8 locale the tools are given.
  testing::ScopedEnv lcAll("LC_ALL", "C");
  SetClipboard("before");
  EXPECT_EQ(clipboardGet(), "before");
  SetClipboard(std::nullopt);  // no text on it: empty text
  EXPECT_EQ(clipboardGet(), "");
  ASSERT_TRUE(clipboardSet(""));
  EXPECT_EQ(Clipboard(), "");
  ASSERT_TRUE(clipboardSet("ünïcode ✓"));
  EXPECT_EQ(clipboardGet(), "ünïcode ✓");
  ASSERT_EQ(Calls().size(), 5u);
  for (const Json& c : Calls()) {
    EXPECT_EQ(c["LANG"], "en_US.UTF-8") << c["tool"];
    EXPECT_EQ(c["LC_CTYPE"], "UTF-8") << c["tool"];
    EXPECT_TRUE(c["LC_ALL"].is_null()) << c["tool"] << " saw LC_ALL=" << c["LC_ALL"];
  }

  SetScenario({{"pbpaste", {{"fail", "pbpaste: no pasteboard"}}}});
  auto got = clipboardGet();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "pbpaste: no pasteboard");
}

TEST_F(WindowsTest, Open) {
  std::filesystem::create_directories(home_ + "/Downloads");
  const std::string missing = root_ + "/no/such/file";
  // An application name is trimmed, while a web address goes to the tool exactly as given, outer
  // spaces included. The tilde expands to the home folder, and a path is passed on even if nothing
  // exists there. Arguments are split on Unicode white space, such as U+00A0 and U+3000, and blank
  // ones add no --args. Shell syntax like $(id) arrives as a literal word.
  struct Case {
    std::string target, args;
    std::vector<std::string> argv;
  } cases[] = {
      {"Safari", "", {"-a", "Safari"}},
      {" TextEdit ", "", {"-a", "TextEdit"}},
      {"https://example.com/a b?q=1", "", {"https://example.com/a b?q=1"}},
      {" https://example.com ", "", {" https://example.com "}},
      {"~/Downloads", "", {home_ + "/Downloads"}},
      {missing, "", {missing}},
      {"Safari", "--new-window  x", {"-a", "Safari", "--args", "--new-window", "x"}},
      {"Safari", " \t ", {"-a", "Safari"}},
      {"Safari", "a\u00a0b\u3000c\n", {"-a", "Safari", "--args", "a", "b", "c"}},
      {"Safari", "$(id) ;rm", {"-a", "Safari", "--args", "$(id)", ";rm"}},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto res = shellOpen(c.target, c.args);
    ASSERT_TRUE(res) << c.target << ": " << res.error().Text();
    auto calls = Calls("open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], Json(c.argv)) << c.target << " " << c.args;
  }

  // A target made only of white space counts as empty, even when arguments are given.
  for (std::string target : {"", "  ", "\u3000\t"}) {
    auto res = shellOpen(target, "x");
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text(), "нужно, что открыть (target)");
  }
  SetScenario({{"open", {{"fail", "The file " + missing + " does not exist."}}}});
  auto res = shellOpen(missing, "");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "не открылось: The file " + missing + " does not exist.");
}

TEST_F(WindowsTest, LockAndSystemFacts) {
  SetScenario({{"locked", true}});
  EXPECT_TRUE(locked());
  SetScenario({{"locked", false}});
  EXPECT_FALSE(locked());
  SetScenario(Json::object());
  EXPECT_FALSE(locked());
  // The scenario says locked, but the tool that tells it fails, and a failure reads as not locked.
  SetScenario({{"locked", true}, {"ioreg", {{"fail", "ioreg: broken"}}}});
  EXPECT_FALSE(locked());

  SetScenario({{"os_version", "15.2"}, {"uuid", "8A1B2C3D-0000-4E5F-9A8B-123456789ABC"}});
  EXPECT_EQ(osName(), "macOS 15.2");
  EXPECT_EQ(machineID(), "8A1B2C3D-0000-4E5F-9A8B-123456789ABC");
  // With no facts to report, the name drops its version and the machine id falls back to the host
  // name.
  SetScenario(Json::object());
  EXPECT_EQ(osName(), "macOS");
  EXPECT_EQ(machineID(), hostName());
  // Here the tool cannot be started at all, as opposed to starting and failing. This comes last
  // because the changed path stays in force for the calls after it.
  platform().ioreg = "/nonexistent/ioreg";
  EXPECT_EQ(machineID(), hostName());
  EXPECT_FALSE(locked());
}

}  // namespace
}  // namespace zelk::mac

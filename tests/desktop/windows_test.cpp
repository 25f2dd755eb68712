#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/mac_darwin.h"
#include "desktop/windows_darwin.h"
#include "mac_standin.h"
#include "ops/desktop.h"
#include "platform/platform.h"

namespace zelk {
namespace {

using testing::MacStandinTest;

Json app(const std::string& name, int pid, std::vector<std::string> titles, bool front = false) {
  Json wins = Json::array();
  for (size_t i = 0; i < titles.size(); i++) {
    wins.push_back({{"title", titles[i]}, {"x", int(i)}, {"y", 25}, {"w", 800}, {"h", 600}});
  }
  return {{"name", name}, {"pid", pid}, {"frontmost", front}, {"windows", wins}};
}

class WindowsTest : public MacStandinTest {
 protected:
  void SetUp() override {
    MacStandinTest::SetUp();
    std::vector<std::string> many;
    for (int i = 0; i < 70; i++) many.push_back("doc " + std::to_string(i));
    Json finder = app("Finder", 300, {"Загрузки", "Документы"});
    finder["windows"][1]["minimized"] = true;
    apps_ = Json::array(
        {app("Terminal", 200, many, true), finder, app("Safari", 400, {"Apple", "Start Page"}),
         app("TextEdit", 500, {"notes.txt", "README.md"}), app("Dock", 600, {"x"})});
    apps_[4]["background"] = true;
    SetScenario({{"apps", apps_}});
  }
  std::vector<Json> FocusRequests() {
    std::vector<Json> out;
    for (const Json& c : Calls("osascript")) {
      if (c["script"] == "focus") out.push_back(Json::parse(c["args"][0].get<std::string>()));
    }
    return out;
  }
  Json apps_;
};

TEST_F(WindowsTest, Listing) {
  auto res = screenOp(nullptr, "windows", Json::object());
  ASSERT_TRUE(res) << res.error().Text();
  const Json& w = (*res)["windows"];
  ASSERT_EQ(w.size(), 50u + 2 + 2 + 2);
  EXPECT_EQ(w[0], Json::parse(R"({"hwnd":200000,"title":"doc 0","process":"Terminal",
                                 "x":0,"y":25,"w":800,"h":600,"focused":true})"));
  EXPECT_EQ(w[49]["hwnd"], 200049);
  EXPECT_FALSE(w[49].contains("focused"));
  EXPECT_EQ(w[50]["hwnd"], 300000);
  EXPECT_EQ(w[50]["title"], "Загрузки");
  EXPECT_FALSE(w[50].contains("minimized"));
  EXPECT_EQ(w[51]["minimized"], true);
  for (const Json& x : w) EXPECT_NE(x["process"], "Dock");
}

TEST_F(WindowsTest, RefusedAutomation) {
  const std::string text =
      "macOS не дал ZELK управлять System Events: человек разрешает это в Системных настройках, "
      "«Конфиденциальность и безопасность», «Автоматизация» (ZELK, System Events) и "
      "«Универсальный доступ»";
  for (std::string fail :
       {"execution error: Not authorized to send Apple events to System Events. (-1743)",
        "execution error: Error: access for assistive devices is disabled (-25211)"}) {
    SetScenario({{"jxa", {{"windows", {{"fail", fail}}}}}});
    auto res = screenOp(nullptr, "windows", Json::object());
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text(), text);
    res = screenOp(nullptr, "focus", {{"title", "x"}});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text(), text);
  }
  SetScenario({{"jxa", {{"windows", {{"fail", "execution error: Error: other (-1728)"}}}}}});
  auto res = topWindows(nullptr);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "execution error: Error: other (-1728)");

  SetScenario({{"jxa", {{"windows", {{"out", "{\"not\":\"a list\"}"}}}}}});
  EXPECT_FALSE(topWindows(nullptr));
}

TEST_F(WindowsTest, Focus) {
  struct Case {
    Json args;
    Json pidIdx;  // null: refused with the not-found text
    std::string focused;
  } cases[] = {
      {{{"hwnd", 400001}, {"title", "notes"}}, {{"pid", 400}, {"idx", 1}}, "Start Page"},
      {{{"hwnd", 400001.7}}, {{"pid", 400}, {"idx", 1}}, "Start Page"},
      {{{"title", "safari"}}, {{"pid", 400}, {"idx", 0}}, "Apple"},
      {{{"title", "readme"}}, {{"pid", 500}, {"idx", 1}}, "README.md"},
      {{{"title", "ЗАГРУЗКИ"}}, {{"pid", 300}, {"idx", 0}}, "Загрузки"},
      {{{"title", "doc 6"}}, {{"pid", 200}, {"idx", 6}}, "doc 6"},
      {{{"hwnd", 200060}}, nullptr, ""},  // past the first 50
      {{{"hwnd", 999000}}, nullptr, ""},  // the application has quit
      {{{"title", "nothing like it"}}, nullptr, ""},
      {Json::object(), nullptr, ""},
      {{{"hwnd", -5}}, nullptr, ""},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto res = screenOp(nullptr, "focus", c.args);
    if (c.pidIdx.is_null()) {
      ASSERT_FALSE(res) << c.args;
      EXPECT_EQ(res.error().Text(), "окно не найдено: смотрите pc_windows");
      EXPECT_TRUE(FocusRequests().empty());
      continue;
    }
    ASSERT_TRUE(res) << c.args << ": " << res.error().Text();
    EXPECT_EQ(*res, Json({{"focused", c.focused}})) << c.args;
    auto reqs = FocusRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], c.pidIdx) << c.args;
  }
}

TEST_F(WindowsTest, Clipboard) {
  SetClipboard("before");
  auto res = screenOp(nullptr, "clipboard", Json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, Json({{"text", "before"}}));
  res = screenOp(nullptr, "clipboard", {{"text", 5}});  // not a string: read
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, Json({{"text", "before"}}));
  EXPECT_TRUE(Calls("pbcopy").empty());

  res = screenOp(nullptr, "clipboard", {{"text", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, Json({{"set", true}}));
  EXPECT_EQ(Clipboard(), "");
  ASSERT_TRUE(clipboardSet("ünïcode ✓"));
  EXPECT_EQ(clipboardGet(), "ünïcode ✓");
  for (const Json& c : Calls("pbpaste")) {
    EXPECT_EQ(c["LANG"], "en_US.UTF-8");
    EXPECT_EQ(c["LC_CTYPE"], "UTF-8");
  }

  SetScenario({{"pbpaste", {{"fail", "pbpaste: no pasteboard"}}}});
  auto got = clipboardGet();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "pbpaste: no pasteboard");
}

TEST_F(WindowsTest, Open) {
  std::filesystem::create_directories(home_ + "/Downloads");
  const std::string missing = root_ + "/no/such/file";
  struct Case {
    Json args;
    std::vector<std::string> argv;
  } cases[] = {
      {{{"target", "Safari"}}, {"-a", "Safari"}},
      {{{"target", " TextEdit "}}, {"-a", "TextEdit"}},
      {{{"target", "https://example.com/a b?q=1"}}, {"https://example.com/a b?q=1"}},
      {{{"target", " https://example.com "}}, {" https://example.com "}},
      {{{"target", "~/Downloads"}}, {home_ + "/Downloads"}},
      {{{"target", missing}}, {missing}},
      {{{"target", "Safari"}, {"args", "--new-window  x"}},
       {"-a", "Safari", "--args", "--new-window", "x"}},
      {{{"target", "Safari"}, {"args", " \t "}}, {"-a", "Safari"}},
      {{{"target", "Safari"}, {"args", "a\u00a0b\u3000c\n"}},
       {"-a", "Safari", "--args", "a", "b", "c"}},
      {{{"target", "Safari"}, {"args", "$(id) ;rm"}}, {"-a", "Safari", "--args", "$(id)", ";rm"}},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto res = screenOp(nullptr, "open", c.args);
    ASSERT_TRUE(res) << c.args << ": " << res.error().Text();
    EXPECT_TRUE(res->is_null());
    auto calls = Calls("open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], Json(c.argv)) << c.args;
  }

  for (Json args : {Json::object(), Json({{"target", "  "}}), Json({{"target", 7}})}) {
    auto res = screenOp(nullptr, "open", args);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text(), "нужно, что открыть (target)");
  }
  SetScenario({{"open", {{"fail", "The file " + missing + " does not exist."}}}});
  auto res = screenOp(nullptr, "open", {{"target", missing}});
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
  SetScenario({{"locked", true}, {"ioreg", {{"fail", "ioreg: broken"}}}});
  EXPECT_FALSE(locked());

  SetScenario({{"os_version", "15.2"}, {"uuid", "8A1B2C3D-0000-4E5F-9A8B-123456789ABC"}});
  EXPECT_EQ(osName(), "macOS 15.2");
  EXPECT_EQ(machineID(), "8A1B2C3D-0000-4E5F-9A8B-123456789ABC");
  SetScenario(Json::object());
  EXPECT_EQ(osName(), "macOS");
  EXPECT_EQ(machineID(), hostName());
  platform().ioreg = "/nonexistent/ioreg";
  EXPECT_EQ(machineID(), hostName());
  EXPECT_FALSE(locked());
}

}  // namespace
}  // namespace zelk

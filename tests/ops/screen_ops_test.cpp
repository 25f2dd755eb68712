// The desktop operations' arguments and results: what each handler reads from the argument
// object and the JSON it answers, against the stand-ins of the macOS tools.
#include "ops/screen_ops.h"

#include <gtest/gtest.h>

#include "mac_standin.h"
#include "ops/ops.h"

namespace zelk {
namespace {

using testing::laptopDisplay;
using testing::laptopShotFields;
using testing::MacStandinTest;

class ScreenOps : public MacStandinTest {
 protected:
  Result<Json> Do(const std::string& op, const Json& args) { return ops_.Do(nullptr, op, args); }
  // The requests the script `name` was given as its argument, in order.
  std::vector<Json> Requests(const std::string& name) {
    std::vector<Json> out;
    for (const Json& c : Calls("osascript")) {
      if (c["script"] == name) out.push_back(Json::parse(c["args"][0].get<std::string>()));
    }
    return out;
  }
  Ops ops_;
};

TEST_F(ScreenOps, PointerArguments) {
  struct Case {
    const char* op;
    Json args;
    const char* request;
  } cases[] = {
      {"move", {{"x", 10.5}, {"y", -20}}, R"({"op":"move","x":10.5,"y":-20.0})"},
      {"move", Json::object(), R"({"op":"move","x":0.0,"y":0.0})"},
      {"click", {{"x", 5}, {"y", 6}}, R"({"op":"click","x":5.0,"y":6.0,"b":0,"double":false})"},
      {"click",
       {{"x", 5}, {"y", 6}, {"button", "Right"}, {"double", true}},
       R"({"op":"click","x":5.0,"y":6.0,"b":1,"double":true})"},
      {"click",
       {{"x", 5}, {"y", 6}, {"button", "MIDDLE"}, {"double", "true"}},
       R"({"op":"click","x":5.0,"y":6.0,"b":2,"double":false})"},
      {"click",
       {{"button", "left"}, {"x", "7"}},
       R"({"op":"click","x":0.0,"y":0.0,"b":0,"double":false})"},
      {"click", {{"button", "rïght"}}, R"({"op":"click","x":0.0,"y":0.0,"b":0,"double":false})"},
      {"drag",
       {{"x1", 1}, {"y1", 2}, {"x2", 300.25}, {"y2", -4}},
       R"({"op":"drag","x1":1.0,"y1":2.0,"x2":300.25,"y2":-4.0})"},
      {"scroll",
       {{"x", 100}, {"y", 200}, {"dy", 2}},
       R"({"op":"scroll","x":100.0,"y":200.0,"dy":2.0,"dx":0.0})"},
      {"key", {{"keys", "Cmd + V"}}, R"({"op":"keys","mods":[[55,1048576]],"codes":[9]})"},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto r = Do(c.op, c.args);
    ASSERT_TRUE(r) << c.op << ": " << r.error().Text();
    EXPECT_TRUE(r->is_null());
    auto reqs = Requests("input");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], Json::parse(c.request)) << c.op << " " << c.args;
  }
  // "keys" and "text" that are not strings read as empty.
  auto r = Do("key", {{"keys", 5}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "нет клавиш");
  ClearCalls();
  ASSERT_TRUE(Do("type", {{"text", 5}}));
  EXPECT_TRUE(Calls("pbcopy").empty());
}

TEST_F(ScreenOps, ScreenshotArgumentsAndResult) {
  Json left = {{"X", -1920}, {"Y", 0}, {"W", 1920}, {"H", 1080}, {"Scale", 1}, {"Primary", false}};
  SetScenario({{"displays", Json::array({laptopDisplay(), left})}});
  auto res = Do("screenshot", Json::object());
  ASSERT_TRUE(res) << res.error().Text();
  std::vector<std::string> keys;
  for (auto it = res->begin(); it != res->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"jpeg", "w", "h", "sx", "sy", "sw", "sh", "screen"}));
  Json want = {{"jpeg", (*res)["jpeg"]}};
  want.update(laptopShotFields());
  EXPECT_EQ(*res, want);
  EXPECT_FALSE((*res)["jpeg"].get<std::string>().empty());

  struct Case {
    Json args;
    int screen, w;
  } cases[] = {
      {{{"screen", 1}}, 1, 1568},  {{{"screen", 1.9}}, 1, 1568}, {{{"screen", 2.0}}, 0, 1568},
      {{{"screen", -1}}, 0, 1568}, {{{"screen", "1"}}, 0, 1568}, {{{"screen", 1e12}}, 0, 1568},
      {{{"max", "100"}}, 0, 1568}, {{{"max", 800.9}}, 0, 800},   {{{"max", -1e12}}, 0, 1568},
      {{{"max", 1e12}}, 0, 3024},
  };
  for (const auto& c : cases) {
    auto r = Do("screenshot", c.args);
    ASSERT_TRUE(r) << c.args << ": " << r.error().Text();
    EXPECT_EQ((*r)["screen"], c.screen) << c.args;
    EXPECT_EQ((*r)["w"], c.w) << c.args;
  }
}

TEST_F(ScreenOps, WindowsFocusClipboardOpen) {
  Json wins =
      Json::array({{{"title", "Документы"}, {"x", 1}, {"y", 25}, {"w", 800}, {"h", 600}},
                   {{"title", ""}, {"x", 2}, {"y", 3}, {"w", 4}, {"h", 5}, {"minimized", true}}});
  SetScenario(
      {{"apps",
        Json::array(
            {{{"name", "Finder"}, {"pid", 300}, {"frontmost", true}, {"windows", wins}}})}});
  auto res = Do("windows", Json::object());
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(DumpJson(*res),
            R"({"windows":[{"hwnd":300000,"title":"Документы","process":"Finder","x":1,"y":25,)"
            R"("w":800,"h":600,"focused":true},{"hwnd":300001,"title":"","process":"Finder",)"
            R"("x":2,"y":3,"w":4,"h":5,"minimized":true}]})");

  // "hwnd" is truncated; anything not above 0 is no handle, and then the title decides.
  struct Case {
    Json args;
    Json pidIdx;  // null: refused
  } cases[] = {
      {{{"hwnd", 300001.7}}, {{"pid", 300}, {"idx", 1}}},
      {{{"hwnd", 300001}, {"title", "документы"}}, {{"pid", 300}, {"idx", 1}}},
      {{{"hwnd", -5}, {"title", "ДОКУМЕНТЫ"}}, {{"pid", 300}, {"idx", 0}}},
      {{{"hwnd", "300001"}, {"title", "finder"}}, {{"pid", 300}, {"idx", 0}}},
      {{{"hwnd", -5}}, nullptr},
      {{{"title", 5}}, nullptr},
  };
  for (const auto& c : cases) {
    ClearCalls();
    auto r = Do("focus", c.args);
    if (c.pidIdx.is_null()) {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error().Text(), "окно не найдено: смотрите pc_windows");
      continue;
    }
    ASSERT_TRUE(r) << c.args << ": " << r.error().Text();
    ASSERT_EQ(Requests("focus").size(), 1u);
    EXPECT_EQ(Requests("focus")[0], c.pidIdx) << c.args;
    EXPECT_TRUE(r->is_object() && r->size() == 1 && r->contains("focused")) << *r;
  }

  // Only a string "text" sets the clipboard.
  SetClipboard("before");
  res = Do("clipboard", Json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, Json({{"text", "before"}}));
  res = Do("clipboard", {{"text", 5}});
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, Json({{"text", "before"}}));
  EXPECT_TRUE(Calls("pbcopy").empty());
  res = Do("clipboard", {{"text", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, Json({{"set", true}}));
  EXPECT_EQ(Clipboard(), "");

  ClearCalls();
  res = Do("open", {{"target", "Safari"}, {"args", "--new-window  x"}});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(res->is_null());
  EXPECT_EQ(Calls("open").at(0)["args"], Json({"-a", "Safari", "--args", "--new-window", "x"}));
  for (Json args :
       {Json::object(), Json({{"target", 7}}), Json({{"target", "NoSuchApp-zelk"}, {"args", 1}})}) {
    res = Do("open", args);
    if (args.contains("args")) {
      ASSERT_TRUE(res);
      EXPECT_EQ(Calls("open").back()["args"], Json({"-a", "NoSuchApp-zelk"}));
      continue;
    }
    ASSERT_FALSE(res) << args;
    EXPECT_EQ(res.error().Text(), "нужно, что открыть (target)");
  }
}

TEST_F(ScreenOps, Screens) {
  SetScenario(
      {{"displays",
        Json::array(
            {laptopDisplay(),
             {{"X", -1920}, {"Y", 0}, {"W", 1920}, {"H", 1080}, {"Scale", 1}, {"Primary", false}},
             {{"X", 100.7},
              {"Y", -1440.5},
              {"W", 2560},
              {"H", 1440},
              {"Scale", 1.5},
              {"Primary", false}}})}});
  EXPECT_EQ(screens(), Json::parse(R"([
    {"index":0,"x":0,"y":0,"w":1512,"h":982,"primary":true,"scale":2.0},
    {"index":1,"x":-1920,"y":0,"w":1920,"h":1080,"primary":false,"scale":1.0},
    {"index":2,"x":100,"y":-1440,"w":2560,"h":1440,"primary":false,"scale":1.5}])"));
  SetScenario({{"jxa", {{"screens", {{"out", "[]"}}}}}});
  EXPECT_TRUE(screens().is_null());
}

}  // namespace
}  // namespace zelk

// The dispatcher: argument readers, the handlers bound to the vocabulary, the computer's
// description.
#include "ops/ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/base64.h"
#include "desktop/choose.h"
#if defined(__linux__)
#include "desktop/gnome.h"
#endif
#include "mac_standin.h"
#include "ops/table.h"
#include "ops_fixture.h"
#include "platform/platform.h"
#include "protocol/vocabulary.h"
#include "test_files.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::exists;
using testing::readText;
using testing::writeText;

TEST(Readers, LenientTable) {
  const Json args = Json::parse(R"({
    "s": "text", "empty": "", "i": 7, "neg": -3, "big": 9007199254740993, "d": 2.9,
    "t": true, "f": false, "st": "true", "one": 1, "n": null, "arr": [1], "obj": {"a": 1},
    "num_text": "100"
  })");
  struct {
    const char* key;
    std::string text;
    double number;    // with the default 42
    // "big" is 2^53 + 1, which no double can hold: it rounds to 9007199254740992, and the integer
    // reader is expected to give that too, as a value that passes through a double.
    int64_t integer;  // with the default 42
    // Only a JSON true sets a flag; the text "true" and the number 1 both leave it false.
    bool flag;
  } cases[] = {
      {"s", "text", 42, 42, false},
      {"empty", "", 42, 42, false},
      {"i", "", 7, 7, false},
      {"neg", "", -3, -3, false},
      {"big", "", 9007199254740993.0, 9007199254740992, false},
      {"d", "", 2.9, 2, false},
      {"t", "", 42, 42, true},
      {"f", "", 42, 42, false},
      {"st", "true", 42, 42, false},
      {"one", "", 1, 1, false},
      {"n", "", 42, 42, false},
      {"arr", "", 42, 42, false},
      {"obj", "", 42, 42, false},
      {"num_text", "100", 42, 42, false},
      {"missing", "", 42, 42, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textArg(args, c.key), c.text) << c.key;
    EXPECT_EQ(numberArg(args, c.key, 42), c.number) << c.key;
    EXPECT_EQ(integerArg(args, c.key, 42), c.integer) << c.key;
    EXPECT_EQ(flagArg(args, c.key), c.flag) << c.key;
  }
  // Arguments that are not an object read as absent.
  for (const Json& odd : {Json(), Json::array({1, 2}), Json("x")}) {
    EXPECT_EQ(textArg(odd, "a"), "");
    EXPECT_EQ(numberArg(odd, "a", 5), 5);
    EXPECT_EQ(integerArg(odd, "a", 5), 5);
    EXPECT_FALSE(flagArg(odd, "a"));
  }
  // Truncation toward zero, and saturation at the 64-bit range.
  const Json more = {{"a", -0.5}, {"b", -2.9}, {"c", 1e300}, {"d", -1e300}};
  // The default 9 must not appear here: -0.5 is a present number that truncates to 0, unlike a
  // missing key.
  EXPECT_EQ(integerArg(more, "a", 9), 0);
  EXPECT_EQ(integerArg(more, "b", 9), -2);
  // 1e300 does not fit in int64_t, and casting such a double directly is undefined behaviour in
  // C++, so the reader has to clamp before converting.
  EXPECT_EQ(integerArg(more, "c", 9), INT64_MAX);
  EXPECT_EQ(integerArg(more, "d", 9), INT64_MIN);
}

// Every row of the vocabulary has its handler, found by its exact name; no handler is bound
// to a name outside the vocabulary, nor twice.
TEST(OpTable, BindsEveryOperationOfTheVocabulary) {
  ASSERT_EQ(opTable().size(), vocabulary().size());
  for (size_t i = 0; i < vocabulary().size(); i++) {
    const OpEntry& e = opTable()[i];
    EXPECT_EQ(&e.def, &vocabulary()[i]) << vocabulary()[i].name;
    EXPECT_NE(e.handler, nullptr) << e.def.name;
    EXPECT_EQ(findOp(e.def.name), &e) << e.def.name;
  }
  std::set<std::string_view> bound;
  for (const OpBinding& b : opBindings()) {
    EXPECT_NE(findOpDef(b.name), nullptr) << b.name;
    EXPECT_TRUE(bound.insert(b.name).second) << b.name;
  }
  for (const char* op : {"LS", "nope", "", " info"}) EXPECT_EQ(findOp(op), nullptr) << op;
}

using Dispatch = testing::TempHomeTest;

TEST_F(Dispatch, UnknownAndWrongCaseRefused) {
  Ops ops;
  for (const char* op : {"LS", "Read", "nope", " ls", "ls ", "", "info2", "Screenshot"}) {
    auto r = ops.Do(Context::Background(), op, Json::object());
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().Text(), std::string("неизвестная операция ") + op);
  }
}

#if defined(__linux__)
// Without a desktop every desktop operation says why, as start-up found it.
TEST_F(Dispatch, DesktopOperationsWithoutADesktopSayWhy) {
  ASSERT_EQ(platform().desktop, DesktopKind::kNone);
  const std::string prefix =
      "операции с экраном, мышью, клавиатурой, окнами и буфером обмена здесь недоступны: ";
  const std::string noSession =
      "нет графического сеанса (не заданы ни DISPLAY, ни WAYLAND_DISPLAY), а ZELK работает с "
      "экраном Linux через X11, протоколы wlroots или mutter GNOME";
  // Why there is no GNOME here either: no session bus, or no mutter on it.
  const std::string noGnome = probeGnome().error().Text();
  using Env = std::optional<std::string>;
  struct {
    Env display, wayland;
    std::string why;
  } cases[] = {
      {std::nullopt, std::nullopt, noSession},
      {"", "", noSession},
      {std::nullopt, "/nonexistent/wayland-0",
       "сеанс Wayland без X (DISPLAY не задан): ZELK работает с экраном Linux через протоколы "
       "wlroots (sway, Hyprland, river, labwc, Wayfire), через mutter GNOME или через X11, нужен "
       "такой композитор, сеанс GNOME, X11 или XWayland (сеанс Wayland «/nonexistent/wayland-0» "
       "не открывается; " +
           noGnome + ")"},
      {"unix:65000", "/nonexistent/wayland-0", "экран X «unix:65000» не открывается"},
  };
  const Platform saved = platform();
  Ops ops;
  for (const auto& c : cases) {
    const DesktopChoice choice = chooseDesktop(c.display, c.wayland);
    EXPECT_EQ(choice.kind, DesktopKind::kNone) << c.why;
    useDesktop(choice);
    for (const char* op : {"screenshot", "move", "click", "drag", "scroll", "key", "type",
                           "windows", "focus", "clipboard", "open"}) {
      auto r = ops.Do(Context::Background(), op, Json{{"x", 1}});
      ASSERT_FALSE(r) << op;
      EXPECT_EQ(r.error().Text(), prefix + c.why) << op;
    }
  }
  platform() = saved;
  // Before any choice: no graphical session either.
  auto r = ops.Do(Context::Background(), "screenshot", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), prefix + noSession);
}

TEST_F(Dispatch, InfoOnLinux) {
  writeText(H("os-release"), "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");
  writeText(H("machine-id"), "abc123\n");
  Platform saved = platform();
  platform().osRelease = H("os-release");
  platform().machineIdFile = H("machine-id");
  Ops ops;
  auto r = ops.Do(Context::Background(), "info", Json::object());
  platform() = saved;
  ASSERT_TRUE(r);
  EXPECT_EQ(DumpJson(*r), DumpJson(Json{{"name", hostName()},
                                        {"os", "Debian GNU/Linux 12"},
                                        {"machine", "abc123"},
                                        {"winuser", loginName()},
                                        {"screens", nullptr},
                                        {"desktop", "none"}}));
}
#endif

#if defined(__APPLE__)
// A Mac always has its own desktop, whatever the variables of an X or Wayland session say.
TEST(DesktopChoice, AMacAlwaysChoosesItsOwn) {
  EXPECT_EQ(Platform{}.desktop, DesktopKind::kMac);  // before any choice too
  using Env = std::optional<std::string>;
  const std::pair<Env, Env> cases[] = {{std::nullopt, std::nullopt},
                                       {"", ""},
                                       {std::nullopt, "wayland-0"},
                                       {":0", std::nullopt},
                                       {"unix:65000", "wayland-0"}};
  for (const auto& [display, wayland] : cases) {
    const DesktopChoice choice = chooseDesktop(display, wayland);
    EXPECT_EQ(choice.kind, DesktopKind::kMac) << display.value_or("(unset)");
    EXPECT_EQ(choice.xDisplay, "");
    EXPECT_EQ(choice.why, "");
  }
}
#endif

// Only what answers from the process's own memory is quick, and only without a desktop (a
// Mac always has one: the test takes it away).
TEST_F(Dispatch, OnlyInfoIsQuickAndOnlyWithoutADesktop) {
  const Platform saved = platform();
  platform().desktop = DesktopKind::kNone;
  Ops ops;
  EXPECT_TRUE(ops.Quick(findOp("info")));
  for (const OpEntry& e : opTable()) {
    if (e.def.name != "info") {
      EXPECT_FALSE(ops.Quick(&e)) << e.def.name;
    }
  }
  EXPECT_FALSE(ops.Quick(nullptr));
  platform() = saved;
}

TEST_F(Dispatch, FileOperationsReadTheirArguments) {
  Ops ops;
  auto ctx = Context::Background();
  writeText(H("f.txt"), "0123456789abcdefghij");

  // A number as text is ignored: the default limit applies.
  auto r = ops.Do(ctx, "read", {{"path", "~/f.txt"}, {"max_bytes", "5"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["text"], "0123456789abcdefghij");
  r = ops.Do(ctx, "read", {{"path", "~/f.txt"}, {"max_bytes", 5.9}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["text"], "01234");
  EXPECT_EQ((*r)["truncated"], true);

  // Offsets are truncated toward zero: 10.9 is byte 10, -0.5 is byte 0.
  r = ops.Do(ctx, "read_chunk", {{"path", "~/f.txt"}, {"offset", 10.9}, {"size", 3.7}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["data"], Base64Encode("abc"));
  r = ops.Do(ctx, "read_chunk", {{"path", "~/f.txt"}, {"offset", -0.5}, {"size", "3"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["data"], Base64Encode("0123456789abcdefghij"));
  r = ops.Do(ctx, "write_chunk",
             {{"path", "~/c.bin"}, {"offset", 0.7}, {"data", Base64Encode("xy")}, {"last", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["written"], 2);
  EXPECT_FALSE(exists(H("c.bin")));  // "last" given as 1 is false
  r = ops.Do(ctx, "write_chunk",
             {{"path", "~/c.bin"}, {"offset", 2}, {"data", Base64Encode("z")}, {"last", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(readText(H("c.bin")), "xyz");

  // "append" as text counts as false: the file is replaced.
  ASSERT_TRUE(ops.Do(ctx, "write", {{"path", "~/f.txt"}, {"content", "new"}, {"append", "true"}}));
  EXPECT_EQ(readText(H("f.txt")), "new");
  ASSERT_TRUE(ops.Do(ctx, "write", {{"path", "~/f.txt"}, {"content", "+"}, {"append", true}}));
  EXPECT_EQ(readText(H("f.txt")), "new+");

  // No arguments at all: each handler's own refusal or default.
  r = ops.Do(ctx, "write", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "нужен путь");
  r = ops.Do(ctx, "run", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "пустая команда");
  r = ops.Do(ctx, "ls", Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["home"], home_.path());
}

// A zero byte would cut the path or command short at the system boundary: refused, and
// nothing on disk made or changed.
TEST_F(Dispatch, ZeroBytesRefused) {
  Ops ops;
  auto ctx = Context::Background();
  writeText(H("f"), "keep");
  const std::string nul("f\0.txt", 6);
  const std::string p = H(nul);
  struct {
    const char* op;
    Json args;
    std::string want;
  } cases[] = {
      {"ls", {{"path", "~/" + nul}}, "open " + p + ": Invalid argument"},
      {"read", {{"path", "~/" + nul}}, "open " + p + ": Invalid argument"},
      {"write", {{"path", "~/" + nul}, {"content", "x"}}, "open " + p + ": Invalid argument"},
      {"read_chunk", {{"path", "~/" + nul}}, "open " + p + ": Invalid argument"},
      {"write_chunk",
       {{"path", "~/" + nul}, {"data", "eA=="}, {"last", true}},
       "open " + p + ": Invalid argument"},
      {"run", {{"command", "echo hi"}, {"cwd", "~/" + nul}}, "каталога " + p + " нет"},
      {"run",
       {{"command", std::string("echo hi\0; echo more", 19)}, {"shell", "sh"}},
       "fork/exec /bin/sh: Invalid argument"},
  };
  for (const auto& c : cases) {
    auto r = ops.Do(ctx, c.op, c.args);
    ASSERT_FALSE(r) << c.op;
    EXPECT_EQ(r.error().Text(), c.want) << c.op;
  }
  EXPECT_EQ(readText(H("f")), "keep");
  EXPECT_FALSE(exists(H("f.twpart")));
}

TEST_F(Dispatch, ResultsEncodeToTheirShapes) {
  Ops ops;
  auto ctx = Context::Background();
  mkdir(H("empty").c_str(), 0755);
  auto r = ops.Do(ctx, "ls", {{"path", "~/empty"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(DumpJson(*r), "{\"path\":\"" + H("empty") + "\",\"entries\":[],\"more\":0}");

  r = ops.Do(ctx, "run", {{"command", "printf hi; exit 4"}, {"shell", "sh"}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->contains("ms"));
  Json shape = *r;
  shape.erase("ms");
  EXPECT_EQ(DumpJson(shape), R"({"code":4,"stdout":"hi","stderr":""})");
  EXPECT_EQ(r->begin().key(), "code");
  EXPECT_EQ((--r->end()).key(), "ms");

  writeText(H("w.txt"), "x");
  r = ops.Do(ctx, "write", {{"path", "~/w.txt"}, {"content", "abc"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(DumpJson(*r), "{\"path\":\"" + H("w.txt") + "\",\"size\":3}");
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// The desktop operations against the stand-ins of the macOS tools.
using DesktopDispatch = zelk::testing::MacStandinTest;

TEST_F(DesktopDispatch, DescribesTheMac) {
  SetScenario({{"displays", {zelk::testing::laptopDisplay()}},
               {"os_version", "15.2"},
               {"uuid", "8A1B2C3D-0000-4E5F-9A8B-123456789ABC"}});
  Ops ops;
  Json info = ops.Info();
  EXPECT_EQ(info["name"], hostName());
  EXPECT_EQ(info["winuser"], loginName());
  EXPECT_EQ(info["os"], "macOS 15.2");
  EXPECT_EQ(info["machine"], "8A1B2C3D-0000-4E5F-9A8B-123456789ABC");
  EXPECT_EQ(info["screens"], Json::parse(R"([{"index":0,"x":0,"y":0,"w":1512,"h":982,
                                              "primary":true,"scale":2.0}])"));
  auto res = ops.Do(nullptr, "info", Json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, info);
}

TEST_F(DesktopDispatch, InfoIsNotQuickWithADesktop) {
  ASSERT_NE(platform().desktop, DesktopKind::kNone);
  EXPECT_FALSE(Ops().Quick(findOp("info")));
}

TEST_F(DesktopDispatch, InfoFallsBackFieldByField) {
  platform().osascript = "/nonexistent/osascript";
  SetScenario({{"os_version", "14.7"}});
  Json info = Ops().Info();
  EXPECT_TRUE(info["screens"].is_null());
  EXPECT_EQ(info["os"], "macOS 14.7");
  // The scenario gives no uuid, so the computer's name stands in as the machine id.
  EXPECT_EQ(info["machine"], info["name"]);

  platform().swVers = "/nonexistent/sw_vers";
  // A new Ops is used because an existing one may still hold the version it read earlier.
  EXPECT_EQ(Ops().Info()["os"], "macOS");
}

// The facts that do not change are asked once per Ops; the displays every time.
TEST_F(DesktopDispatch, InfoKeepsTheFactsAndRereadsTheDisplays) {
  SetScenario({{"displays", {zelk::testing::laptopDisplay()}}, {"os_version", "15.2"}});
  Ops ops;
  EXPECT_EQ(ops.Info()["os"], "macOS 15.2");
  // Both facts change here, so the next answer shows which is remembered: the version stays 15.2,
  // while the display list becomes empty and is reported as null.
  SetScenario({{"displays", Json::array()}, {"os_version", "15.3"}});
  auto res = ops.Do(nullptr, "info", Json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)["os"], "macOS 15.2");
  EXPECT_TRUE((*res)["screens"].is_null());
  // Two answers from one Ops, one run of each tool. Counted before the new Ops below, which asks
  // for the version again.
  EXPECT_EQ(Calls("sw_vers").size(), 1u);
  EXPECT_EQ(Calls("ioreg").size(), 1u);
  EXPECT_EQ(Ops().Info()["os"], "macOS 15.3");
}

// Through the table: defaults for missing arguments, null for the input operations.
TEST_F(DesktopDispatch, DesktopOperationsThroughTheDispatcher) {
  SetScenario({{"displays", {zelk::testing::laptopDisplay()}}});
  Ops ops;
  auto res = ops.Do(nullptr, "screenshot", Json::object());  // no arguments: display 0, 1568
  ASSERT_TRUE(res) << res.error().Text();
  // 1568 comes from the default, not from the display: that one is 1512 points wide at scale 2, so
  // its own width would be 1512 or 3024.
  EXPECT_EQ((*res)["w"], 1568);
  EXPECT_EQ((*res)["screen"], 0);
  res = ops.Do(nullptr, "click", {{"x", 1}, {"y", 2}});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(res->is_null());
}

// The lock test comes from the table's refusedWhenLocked: screen work is refused before
// anything is asked or posted; the rest goes on.
TEST_F(DesktopDispatch, LockRefusesScreenWorkOnly) {
  SetScenario(
      {{"displays", {zelk::testing::laptopDisplay()}}, {"locked", true}, {"apps", Json::array()}});
  Ops ops;
  const std::string lock =
      "экран Mac заблокирован: это снимает человек, агенту экран сейчас недоступен";
  for (const char* op : {"screenshot", "click", "focus", "key", "type", "move", "drag", "scroll"}) {
    auto res = ops.Do(nullptr, op, {{"keys", "cmd+v"}, {"text", "x"}, {"title", "x"}});
    ASSERT_FALSE(res) << op;
    EXPECT_EQ(res.error().Text(), lock) << op;
  }
  // Checked before the allowed operations below, since "windows" itself runs osascript.
  EXPECT_TRUE(Calls("osascript").empty());  // nothing posted, nothing asked
  EXPECT_TRUE(Calls("pbcopy").empty());
  EXPECT_TRUE(ops.Do(nullptr, "clipboard", {{"text", "x"}}));
  EXPECT_TRUE(ops.Do(nullptr, "windows", Json::object()));
  EXPECT_TRUE(ops.Do(nullptr, "open", {{"target", "https://example.com"}}));

  // The name is looked up before the lock is tested, so a misspelt one gets the unknown-operation
  // text even while locked.
  auto res = ops.Do(nullptr, "Screenshot", Json::object());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "неизвестная операция Screenshot");
}

// One desktop operation at a time; "info" and file operations do not wait for it.
TEST_F(DesktopDispatch, DesktopOperationsTakeTurns) {
  SetScenario({{"jxa", {{"windows", {{"hang", true}}}}}});
  Ops ops;
  auto slowCtx = Context::WithCancel(Context::Background());
  Result<Json> slow = Fail("not run"), second = Fail("not run");
  std::thread a([&] { slow = ops.Do(slowCtx, "windows", Json::object()); });
  ASSERT_TRUE(WaitForCall("osascript"));  // the slow script has started, holding the lock

  std::atomic<bool> secondDone{false};
  std::thread b([&] {
    second = ops.Do(Context::Background(), "clipboard", Json::object());
    secondDone = true;
  });
  auto t0 = Clock::now();
  EXPECT_TRUE(ops.Do(Context::Background(), "ls", Json::object()));
  (void)ops.Info();
  // Cancel comes later, so an "ls" or Info() that queued behind the hanging script would not
  // return in time.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 3.0);
  // Gives b time to run ahead wrongly; an immediate check could pass even if operations did not
  // take turns.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(secondDone) << "a second desktop operation ran beside the first";
  // The waiting operation has not started its tool either: the turn is taken before pbpaste is
  // run, not just before the answer.
  EXPECT_TRUE(Calls("pbpaste").empty());

  // Stops the hanging script, which frees the turn for b. Joining first would block, since a ends
  // only after this.
  slowCtx->Cancel();
  a.join();
  b.join();
  EXPECT_FALSE(slow);  // the stopped script fails
  EXPECT_TRUE(secondDone);
  EXPECT_FALSE(Calls("pbpaste").empty());
}

}  // namespace
}  // namespace zelk

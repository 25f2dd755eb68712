// The dispatcher: argument readers, the operation table, the computer's description.
#include "ops/ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/base64.h"
#include "desktop/mac_darwin.h"
#include "mac_standin.h"
#include "ops/fixture.h"
#include "platform/platform.h"

namespace zelk {
namespace {

TEST(Readers, LenientTable) {
  const Json args = Json::parse(R"({
    "s": "text", "empty": "", "i": 7, "neg": -3, "big": 9007199254740993, "d": 2.9,
    "t": true, "f": false, "st": "true", "one": 1, "n": null, "arr": [1], "obj": {"a": 1},
    "num_text": "100"
  })");
  struct {
    const char* key;
    std::string str;
    double num;  // with the default 42
    bool boolean;
  } cases[] = {
      {"s", "text", 42, false},
      {"empty", "", 42, false},
      {"i", "", 7, false},
      {"neg", "", -3, false},
      {"big", "", 9007199254740993.0, false},
      {"d", "", 2.9, false},
      {"t", "", 42, true},
      {"f", "", 42, false},
      {"st", "true", 42, false},
      {"one", "", 1, false},
      {"n", "", 42, false},
      {"arr", "", 42, false},
      {"obj", "", 42, false},
      {"num_text", "100", 42, false},
      {"missing", "", 42, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str(args, c.key), c.str) << c.key;
    EXPECT_EQ(num(args, c.key, 42), c.num) << c.key;
    EXPECT_EQ(boolArg(args, c.key), c.boolean) << c.key;
  }
  // Arguments that are not an object read as absent.
  for (const Json& odd : {Json(), Json::array({1, 2}), Json("x")}) {
    EXPECT_EQ(str(odd, "a"), "");
    EXPECT_EQ(num(odd, "a", 5), 5);
    EXPECT_FALSE(boolArg(odd, "a"));
  }
}

using Dispatch = TempHome;

TEST_F(Dispatch, UnknownAndWrongCaseRefused) {
  Ops ops;
  for (const char* op : {"LS", "Read", "nope", " ls", "ls ", "", "info2", "Screenshot"}) {
    auto r = ops.Do(Context::Background(), op, Json::object());
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().Text(), std::string("неизвестная операция ") + op);
  }
}

TEST_F(Dispatch, DesktopOperationsOnlyOnMac) {
  ASSERT_FALSE(platform().desktop);
  Ops ops;
  for (const char* op : {"screenshot", "move", "click", "drag", "scroll", "key", "type", "windows",
                         "focus", "clipboard", "open"}) {
    auto r = ops.Do(Context::Background(), op, Json{{"x", 1}});
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().Text(),
              "операции с экраном, мышью, клавиатурой, окнами и буфером обмена работают "
              "только на Mac")
        << op;
  }
}

TEST_F(Dispatch, InfoOnLinux) {
  WriteFile(H("os-release"), "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");
  WriteFile(H("machine-id"), "abc123\n");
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
                                        {"screens", nullptr}}));
}

TEST_F(Dispatch, FileOperationsReadTheirArguments) {
  Ops ops;
  auto ctx = Context::Background();
  WriteFile(H("f.txt"), "0123456789abcdefghij");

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
  EXPECT_FALSE(Exists(H("c.bin")));  // "last" given as 1 is false
  r = ops.Do(ctx, "write_chunk",
             {{"path", "~/c.bin"}, {"offset", 2}, {"data", Base64Encode("z")}, {"last", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(ReadFile(H("c.bin")), "xyz");

  // "append" as text counts as false: the file is replaced.
  ASSERT_TRUE(ops.Do(ctx, "write", {{"path", "~/f.txt"}, {"content", "new"}, {"append", "true"}}));
  EXPECT_EQ(ReadFile(H("f.txt")), "new");
  ASSERT_TRUE(ops.Do(ctx, "write", {{"path", "~/f.txt"}, {"content", "+"}, {"append", true}}));
  EXPECT_EQ(ReadFile(H("f.txt")), "new+");

  // No arguments at all: each handler's own refusal or default.
  r = ops.Do(ctx, "write", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "нужен путь");
  r = ops.Do(ctx, "run", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "пустая команда");
  r = ops.Do(ctx, "ls", Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["home"], home_);
}

// A zero byte would cut the path or command short at the system boundary: refused, and
// nothing on disk made or changed.
TEST_F(Dispatch, ZeroBytesRefused) {
  Ops ops;
  auto ctx = Context::Background();
  WriteFile(H("f"), "keep");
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
  EXPECT_EQ(ReadFile(H("f")), "keep");
  EXPECT_FALSE(Exists(H("f.twpart")));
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

  WriteFile(H("w.txt"), "x");
  r = ops.Do(ctx, "write", {{"path", "~/w.txt"}, {"content", "abc"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(DumpJson(*r), "{\"path\":\"" + H("w.txt") + "\",\"size\":3}");
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// The desktop operations against the stand-ins of the macOS tools.
// The shared fixture leaves TMPDIR and the platform record pointing at its removed folder;
// put them back so later tests in this process start clean.
class DesktopDispatch : public zelk::testing::MacStandinTest {
 protected:
  void SetUp() override {
    savedPlatform_ = platform();
    if (const char* t = getenv("TMPDIR")) savedTmp_ = t;
    MacStandinTest::SetUp();
  }
  void TearDown() override {
    MacStandinTest::TearDown();
    platform() = savedPlatform_;
    if (savedTmp_) {
      setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  Platform savedPlatform_;
  std::optional<std::string> savedTmp_;
};

TEST_F(DesktopDispatch, InfoFromTheDesktopFacts) {
  SetScenario({{"displays", Json::array({zelk::testing::laptopDisplay()})}});
  Ops ops;
  Json info = ops.Info();
  EXPECT_EQ(info["name"], hostName());
  EXPECT_EQ(info["winuser"], loginName());
  EXPECT_EQ(info["os"], osName());
  EXPECT_EQ(info["machine"], machineID());
  EXPECT_EQ(info["screens"], screens());
  EXPECT_TRUE(info["screens"].is_array());
}

// One desktop operation at a time; "info" and file operations do not wait for it.
TEST_F(DesktopDispatch, DesktopOperationsTakeTurns) {
  SetScenario({{"jxa", {{"windows", {{"hang", true}}}}}});
  Ops ops;
  auto slowCtx = Context::WithCancel(Context::Background());
  Result<Json> slow = Fail("not run"), second = Fail("not run");
  std::thread a([&] { slow = ops.Do(slowCtx, "windows", Json::object()); });
  // Wait until the slow script has started, holding the lock.
  auto until = Clock::now() + 5s;
  while (Calls("osascript").empty() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(Calls("osascript").empty());

  std::atomic<bool> secondDone{false};
  std::thread b([&] {
    second = ops.Do(Context::Background(), "clipboard", Json::object());
    secondDone = true;
  });
  auto t0 = Clock::now();
  EXPECT_TRUE(ops.Do(Context::Background(), "ls", Json::object()));
  (void)ops.Info();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 3.0);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(secondDone) << "a second desktop operation ran beside the first";
  EXPECT_TRUE(Calls("pbpaste").empty());

  slowCtx->Cancel();
  a.join();
  b.join();
  EXPECT_FALSE(slow);  // the stopped script fails
  EXPECT_TRUE(secondDone);
  EXPECT_FALSE(Calls("pbpaste").empty());
}

}  // namespace
}  // namespace zelk

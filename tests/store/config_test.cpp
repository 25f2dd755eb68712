// The settings file: location, format, omission rules, token encoding, modes, bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/files.h"
#include "platform/app_paths.h"
#include "scoped_env.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::modeOf;
using testing::readText;
using testing::spit;
using testing::TempHome;

// The user's configuration folder of the system: a Mac's Application Support, Linux's XDG
// folder (which a Mac does not know).
TEST(DataDirTest, FollowsHomeAndXdg) {
  TempHome home;
#if defined(__APPLE__)
  const std::string inHome = home.path() + "/Library/Application Support/ZELK";
  const std::string withXdg = inHome;
#else
  const std::string inHome = home.path() + "/.config/ZELK";
  const std::string withXdg = "/somewhere/cfg/ZELK";
#endif
  EXPECT_EQ(dataDir(), inHome);
  {
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/cfg");
    EXPECT_EQ(dataDir(), withXdg);
  }
  testing::ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_EQ(dataDir(), ".zelk-pc");
}

TEST(ConfigTest, FirstStartCreatesDirectoryAndFileWithPrivateModes) {
  TempHome home;
  Loaded l = LoadConfig("");
  EXPECT_FALSE(l.error.has_value());
  EXPECT_EQ(l.config->path(), dataDir() + "/config.json");
  ASSERT_TRUE(l.config->Save());
  // The folder and those made on the way to it (".config"; a Mac's "Library" and
  // "Application Support").
  for (std::string dir = dataDir(); dir != home.path(); dir = dirName(dir)) {
    ASSERT_TRUE(dir.starts_with(home.path() + "/")) << dir;
    EXPECT_EQ(modeOf(dir), 0700) << dir;
  }
  EXPECT_EQ(modeOf(l.config->path()), 0600);
  EXPECT_EQ(readText(l.config->path()), "{\n  \"server\": \"\",\n  \"access\": false\n}");
  EXPECT_FALSE(std::filesystem::exists(l.config->path() + ".tmp"));
}

// Compares whole texts, so member order, indentation and unescaped UTF-8 are all fixed here. The
// token appears as base64: "secret" becomes "c2VjcmV0".
TEST(ConfigTest, WritesMembersInOrderAndLeavesOutTheEmptyOnes) {
  TempHome home;
  Config c(home.path() + "/c.json");
  c.SetServer("https://p.example");
  c.SetPcID("pc-1");
  c.SetName("Мой Mac");
  c.SetToken("secret");
  c.SetAccess(true);
  c.SetAsked(true);
  c.SetNoUpdate(true);
  EXPECT_EQ(c.Encode(),
            "{\n  \"server\": \"https://p.example\",\n  \"pc_id\": \"pc-1\",\n  \"name\": \"Мой "
            "Mac\",\n  \"token\": \"c2VjcmV0\",\n  \"access\": true,\n  \"asked\": true,\n  "
            "\"no_update\": true\n}");
  // A cleared value must take its member out of the text rather than leave an empty string or a
  // false behind. "access" was not reset, so it stays true.
  c.SetToken("");
  c.SetPcID("");
  c.SetName("");
  c.SetAsked(false);
  c.SetNoUpdate(false);
  EXPECT_EQ(c.Encode(), "{\n  \"server\": \"https://p.example\",\n  \"access\": true\n}");
}

// Save writes the record afresh instead of patching the old text: the unknown "extra" is gone,
// "access" appears as false though the input lacked it, and "place" moves behind "token".
TEST(ConfigTest, RoundTripKeepsPlaceAndIgnoresUnknownMembers) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  spit(
      path,
      R"({"server":"s","extra":{"a":[1,2]},"place":{"X":-5,"Y":7,"W":800,"H":600,"Max":true},"token":"dG9r"})");
  Loaded l = LoadConfig(path);
  ASSERT_FALSE(l.error.has_value()) << l.error->Text();
  EXPECT_EQ(l.config->Token(), "tok");
  ASSERT_TRUE(l.config->GetPlace().has_value());
  EXPECT_EQ(*l.config->GetPlace(), (Place{-5, 7, 800, 600, true}));
  ASSERT_TRUE(l.config->Save());
  EXPECT_EQ(
      readText(path),
      "{\n  \"server\": \"s\",\n  \"token\": \"dG9r\",\n  \"access\": false,\n  \"place\": {\n"
      "    \"X\": -5,\n    \"Y\": 7,\n    \"W\": 800,\n    \"H\": 600,\n    \"Max\": true\n  }\n}");
}

// A missing "access" must read as off, and a missing "place" as no value, which callers can tell
// from a window at 0,0.
TEST(ConfigTest, OnlyServerLoadsAsUnpairedWithAccessOff) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  spit(path, R"({"server":"https://x"})");
  Loaded l = LoadConfig(path);
  ASSERT_FALSE(l.error.has_value());
  EXPECT_FALSE(l.config->Access());
  EXPECT_EQ(l.config->Token(), "");
  EXPECT_FALSE(l.config->GetPlace().has_value());
}

// The first two bytes are not valid UTF-8, so the token could not stand in JSON as it is. They
// also encode to "//4g" together with the space, which pins the standard alphabet with "/" and not
// the URL variant; ten bytes give sixteen characters, padding included.
TEST(ConfigTest, TokenIsStoredAsStandardBase64AndBadBase64ReadsAsNone) {
  TempHome home;
  Config c(home.path() + "/c.json");
  c.SetToken("\xff\xfe token/+");
  EXPECT_EQ(c.TokenBlob(), "//4gdG9rZW4vKw==");
  EXPECT_EQ(c.Token(), "\xff\xfe token/+");
  spit(c.path(), R"({"token":"not base64!"})");
  Loaded l = LoadConfig(c.path());
  EXPECT_EQ(l.config->Token(), "");
}

struct BadFile {
  const char* text;
  bool keepsServer;  // whether "server" read before the fault survives
};

class ConfigBadInputTest : public ::testing::TestWithParam<BadFile> {};

// A load that fails must still hand back a Config bound to the same path, holding what could be
// decoded.
TEST_P(ConfigBadInputTest, IsReportedAndKeepsWhatWasRead) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  spit(path, GetParam().text);
  Loaded l = LoadConfig(path);
  ASSERT_TRUE(l.error.has_value());
  EXPECT_FALSE(l.error->Text().empty());
  EXPECT_EQ(l.config->path(), path);
  EXPECT_EQ(l.config->Server(), GetParam().keepsServer ? "kept" : "");
}

// Text that does not parse gives nothing, even when "server" stood complete before the break, as
// in the second case. Text that parses but has a member of the wrong type loses only that member;
// in the last case "server" comes after the fault and is still read.
INSTANTIATE_TEST_SUITE_P(Files, ConfigBadInputTest,
                         ::testing::Values(BadFile{"not json at all", false},
                                           BadFile{R"({"server":"kept","access":)", false},
                                           BadFile{"[1,2]", false},
                                           BadFile{R"({"server":"kept","access":"yes"})", true},
                                           BadFile{R"({"server":"kept","place":{"X":1.5}})", true},
                                           BadFile{R"({"access":1,"server":"kept"})", true}));

// The library copies "place" deep when "server" joins the object: refused before that.
TEST(ConfigTest, NestingTooDeepIsADecodingError) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  // The brackets are balanced, so depth is the only fault: 200000 levels against a limit of 512.
  // The refusal counts as a parse error, so "server" is not taken either.
  spit(path, R"({"place":)" + std::string(200000, '[') + std::string(200000, ']') +
                 R"(,"server":"kept"})");
  Loaded l = LoadConfig(path);
  ASSERT_TRUE(l.error.has_value());
  EXPECT_EQ(l.error->Text(), path + ": не JSON: вложенность глубже 512 уровней");
  EXPECT_EQ(l.config->Server(), "");
}

// Three members are wrong here: "access", "asked" and W, which is one above INT32_MAX. Only
// "access" is reported, each wrong one keeps its default, and the good ones around them are
// stored. X and Y sit exactly on the 32-bit limits and must pass.
TEST(ConfigTest, DecodeReadsPastAWrongMemberAndReportsTheFirst) {
  Config c("/x/c.json");
  auto r =
      c.Decode(R"({"server":"s","pc_id":null,"access":"yes","name":"N","asked":1,"no_update":true,)"
               R"("place":{"X":2147483647,"Y":-2147483648,"W":2147483648,"H":10,"Max":true}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), R"(/x/c.json: поле "access": нужно true или false)");
  EXPECT_EQ(c.Server(), "s");
  EXPECT_EQ(c.PcID(), "");
  EXPECT_FALSE(c.Access());
  EXPECT_EQ(c.Name(), "N");
  EXPECT_FALSE(c.Asked());
  EXPECT_TRUE(c.NoUpdate());
  EXPECT_EQ(c.GetPlace(), (Place{INT32_MAX, INT32_MIN, 0, 10, true}));

  // A null counts as an absent member: no error, and the default stays.
  Config nulls("/x/c.json");
  EXPECT_TRUE(nulls.Decode(R"({"server":null,"token":null,"access":null,"place":null})"));
  EXPECT_EQ(nulls.Server(), "");
  EXPECT_FALSE(nulls.GetPlace());
}

// A fault inside "place" carries the prefix "place: ", while a "place" of the wrong type is named
// like any other field. The numbers lie just outside the 32-bit range, and 18446744073709551615
// would turn into -1 if it were narrowed unchecked.
TEST(ConfigTest, DecodeErrorsNameTheMemberAndWhatItNeeds) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"server":5})", R"(поле "server": нужно текст)"},
      {R"({"token":["dG9r"]})", R"(поле "token": нужно текст)"},
      {R"({"no_update":"true"})", R"(поле "no_update": нужно true или false)"},
      {R"({"place":[1,2]})", R"(поле "place": нужно объект)"},
      {R"({"place":{"X":-2147483649}})", R"(place: поле "X": нужно целое число)"},
      {R"({"place":{"W":2147483648}})", R"(place: поле "W": нужно целое число)"},
      {R"({"place":{"H":18446744073709551615}})", R"(place: поле "H": нужно целое число)"},
      {R"({"place":{"Y":"7"}})", R"(place: поле "Y": нужно целое число)"},
      {R"({"place":{"Max":"да"}})", R"(place: поле "Max": нужно true или false)"},
  };
  for (const auto& c : cases) {
    Config cfg("c.json");
    auto r = cfg.Decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), std::string("c.json: ") + c.want);
  }
}

// A missing file is an ordinary first start, so only a path that exists and cannot be read may
// give an error.
TEST(ConfigTest, UnreadableFileIsAnErrorButMissingIsNot) {
  TempHome home;
  std::string dir = home.path() + "/dir.json";
  std::filesystem::create_directory(dir);
  EXPECT_TRUE(LoadConfig(dir).error.has_value());
  EXPECT_FALSE(LoadConfig(home.path() + "/none.json").error.has_value());
}

// A settings file that exists but cannot be read, made in each way that stops a reader, and
// how to tell that it is still as it was.
struct UnreadableFile {
  const char* name;
  bool stopsRoot;  // permission bits do not stop root
  std::function<void(const std::string& path)> make;
  // May change the file's mode in order to look inside, so it has to run after the last save.
  std::function<bool(const std::string& path)> intact;
};

// A valid record, so that being unreadable is the only thing wrong with the file.
const std::string kKeptText = R"({"server":"https://mine.example","token":"dG9r","pc_id":"pc-7"})";

const UnreadableFile kUnreadable[] = {
    {"no read permission", false,
     [](const std::string& p) {
       spit(p, kKeptText);
       ::chmod(p.c_str(), 0000);
     },
     [](const std::string& p) {
       ::chmod(p.c_str(), 0600);
       return readText(p) == kKeptText;
     }},
    {"a folder", true, [](const std::string& p) { std::filesystem::create_directory(p); },
     [](const std::string& p) { return std::filesystem::is_directory(p); }},
    {"a link to itself", true, [](const std::string& p) { std::filesystem::create_symlink(p, p); },
     [](const std::string& p) {
       // read_symlink looks at the link itself and does not follow it, so the loop is no obstacle.
       // Had a save replaced the link, the call would return an empty path and the comparison
       // would fail without throwing.
       std::error_code ec;
       return std::filesystem::read_symlink(p, ec) == p;
     }},
};

TEST(ConfigTest, AFileThatCannotBeReadIsNeverSavedOver) {
  for (const auto& c : kUnreadable) {
    SCOPED_TRACE(c.name);
    // Root reads the file in spite of mode 0000, so the load would succeed and the case would
    // prove nothing.
    if (!c.stopsRoot && ::geteuid() == 0) continue;
    TempHome home;
    const std::string path = home.path() + "/config.json";
    c.make(path);
    Loaded l = LoadConfig(path);
    ASSERT_TRUE(l.error);
    EXPECT_TRUE(l.config->KeepsFile());
    // The run goes on with the record in memory; no save, however often, touches the file.
    l.config->SetServer("https://other.example");
    l.config->SetAccess(true);
    // The second round shows that a refused save does not lift the protection.
    for (int i = 0; i < 2; i++) {
      auto r = l.config->Save();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(),
                "файл настроек не прочитан и не перезаписывается: " + l.error->Text());
    }
    // The refusal comes before any writing: not even the side file may be left.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_TRUE(c.intact(path));
    EXPECT_EQ(l.config->Server(), "https://other.example");
  }
}

// The counterpart of the unreadable files: here the text was read, so Save may replace it. Loading
// again without an error proves that a proper record took its place.
TEST(ConfigTest, AFileThatIsNotARecordIsSavedOver) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  for (const char* text : {"not json at all", R"({"server":"kept","access":"yes"})"}) {
    spit(path, text);
    Loaded l = LoadConfig(path);
    ASSERT_TRUE(l.error) << text;
    EXPECT_FALSE(l.config->KeepsFile()) << text;
    ASSERT_TRUE(l.config->Save()) << text;
    EXPECT_FALSE(LoadConfig(path).error) << readText(path);
  }
}

TEST(ConfigTest, SaveReplacesTheFileAtomicallyAndReportsFailure) {
  TempHome home;
  std::string path = home.path() + "/c.json";
  spit(path, R"({"server":"old"})");
  Config c(path);
  c.SetServer("new");
  ASSERT_TRUE(c.Save());
  EXPECT_NE(readText(path).find("\"new\""), std::string::npos);
  // A folder in the way of the directory: the save fails and says so.
  spit(home.path() + "/file", "x");
  // "file" is a regular file, so no folder of that name can be made to hold c.json.
  Config bad(home.path() + "/file/c.json");
  auto r = bad.Save();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("file"), std::string::npos);
}

}  // namespace
}  // namespace zelk

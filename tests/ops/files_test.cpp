// Path expansion, folder listing, text decoding, "read" and "write".
#include "ops/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include "base/utf8.h"
#include "ops/readwrite.h"
#include "ops/text.h"
#include "ops_fixture.h"
#include "platform/paths.h"
#include "scoped_env.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::readText;
using testing::writeText;

using Files = testing::TempHomeTest;
using testing::ScopedEnv;

// ---- expandPath ----

struct ExpandCase {
  // Raw input, including the blanks and slashes that expansion is expected to remove.
  const char* in;
  const char* want;  // "@" stands for the home folder
};

TEST_F(Files, ExpandPathCases) {
  ScopedEnv env;
  env.Set("ZT_A", "/alpha");
  env.Set("ZT_EMPTY", "");
  env.Set("ProgramFiles(x86)", "/pf86");
  env.Set("ZT_CHAIN", "$ZT_A/in");
  env.Set("ZT_NOPE", std::nullopt);
  const ExpandCase cases[] = {
      {"~", "@"},
      {"  ~/Desktop/  ", "@/Desktop"},
      {"\t~/a/./b/../c\n", "@/a/c"},
      {"~\\Documents", "@/\\Documents"},
      {"~user/x", "~user/x"},
      {"a~/b", "a~/b"},
      {"/x/~", "/x/~"},
      {"%HOME%/x", "@/x"},
      {"%ZT_NOPE%/x", "%ZT_NOPE%/x"},
      {"%ZT_EMPTY%/x", "%ZT_EMPTY%/x"},
      {"%ProgramFiles(x86)%/app", "/pf86/app"},
      {"%ZT_A%%ZT_A%", "/alpha/alpha"},
      {"100%ZT_A", "100%ZT_A"},
      // Set variables expand (an empty one to nothing); any other "$" stays as written.
      {"$ZT_A/x", "/alpha/x"},
      {"${ZT_A}x", "/alphax"},
      {"$ZT_EMPTY/x", "/x"},
      {"${ZT_EMPTY}x", "x"},
      {"~/price$ZT_A", "@/price/alpha"},
      {"$ZT_NOPE/x", "$ZT_NOPE/x"},
      {"${ZT_NOPE}/x", "${ZT_NOPE}/x"},
      {"~/price$5.txt", "@/price$5.txt"},
      {"$ZT_Ax", "$ZT_Ax"},  // the name runs on: ZT_Ax is unset
      {"report$1.txt", "report$1.txt"},
      {"a$$b", "a$$b"},
      {"a$$ZT_A", "a$/alpha"},
      {"a$*b$#c$@d$!e$?f$-g", "a$*b$#c$@d$!e$?f$-g"},
      {"${}x", "${}x"},
      {"${ZT_A", "${ZT_A"},
      {"${1}x", "${1}x"},
      {"$ZT_NOPE$ZT_A", "$ZT_NOPE/alpha"},
      {"cost$", "cost$"},
      {"a$%b", "a$%b"},
      {"a$.b", "a$.b"},
      {"%ZT_CHAIN%", "/alpha/in"},  // Windows form first, then the shell form
      {"a/../b//c/", "b/c"},
      {"", "."},
      {"   ", "."},
      {"/", "/"},
      {"/../a", "/a"},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"./x/", "x"},
      {"//a//b//", "/a/b"},
  };
  for (const auto& c : cases) {
    std::string want = c.want;
    if (want.starts_with("@")) want = home_.path() + want.substr(1);
    EXPECT_EQ(expandPath(c.in), want) << "input: [" << c.in << "]";
  }
}

TEST_F(Files, ExpandPathWithoutHome) {
  for (const char* unsetOrEmpty : {"unset", "empty"}) {
    ScopedEnv home("HOME", std::string(unsetOrEmpty) == "unset" ? std::nullopt
                                                                : std::optional<std::string>(""));
    EXPECT_EQ(expandPath("~"), "~") << unsetOrEmpty;
    EXPECT_EQ(expandPath("~/Documents/"), "~/Documents") << unsetOrEmpty;
    EXPECT_EQ(homeApps(), "Applications") << unsetOrEmpty;
    EXPECT_EQ(roots(), std::vector<std::string>{"/"}) << unsetOrEmpty;
    auto r = ls("  ");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["roots"], Json::array({"/"}));
    EXPECT_EQ((*r)["home"], "");
  }
}

TEST_F(Files, HomeAppsAndRoots) {
  EXPECT_EQ(homeApps(), home_.path() + "/Applications");
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto r = ls(blank);
    ASSERT_TRUE(r);
    EXPECT_EQ(DumpJson(*r), DumpJson(Json{{"roots", {home_.path(), "/"}}, {"home", home_.path()}}));
  }
}

TEST(TrimSpace, UnicodeSpaces) {
  // Trimming works on whole characters, not bytes: C2 A0 is the no-break space and E3 80 80 the
  // ideographic space. The plain space between the letters is not at an end and stays.
  EXPECT_EQ(trimSpace("\xC2\xA0 a b\xE3\x80\x80\r\n"), "a b");
  EXPECT_EQ(trimSpace("\xE2\x80\x83x\xE2\x80\xA8"), "x");
  EXPECT_EQ(trimSpace("\xC2"), "\xC2");  // an incomplete character is not space
  EXPECT_EQ(trimSpace(" \xFF "), "\xFF");
  EXPECT_EQ(trimSpace(" \t "), "");
}

// ---- ls ----

Json namesOf(const Json& entries) {
  // Starting from an array makes an empty listing come out as [] and not as null.
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(e["name"]);
  return out;
}

TEST_F(Files, LsOrderFieldsAndLinks) {
  writeText(H("d/b"), "bbb");
  writeText(H("d/A"), "");
  mkdir(H("d/z").c_str(), 0755);
  mkdir(H("d/Ypsilon").c_str(), 0755);
  writeText(H("d/Яблоко"), "1");
  writeText(H("d/арбуз"), "1");
  writeText(H("d/Банан"), "1");
  ASSERT_EQ(symlink(H("d/z").c_str(), H("d/link").c_str()), 0);
  auto r = ls(" ~/d/ ");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["path"], H("d"));
  EXPECT_EQ((*r)["more"], 0);
  EXPECT_EQ(namesOf((*r)["entries"]),
            Json::array({"Ypsilon", "z", "A", "b", "link", "арбуз", "Банан", "Яблоко"}));
  for (const auto& e : (*r)["entries"]) {
    const std::string name = e["name"];
    if (name == "z" || name == "Ypsilon") {
      EXPECT_EQ(e["dir"], true);
      EXPECT_FALSE(e.contains("size")) << name;
    } else {
      EXPECT_FALSE(e.contains("dir")) << name;
    }
    EXPECT_TRUE(e.contains("mtime")) << name;
  }
  auto byName = [&](const std::string& n) {
    for (const auto& e : (*r)["entries"]) {
      if (e["name"] == n) return e;
    }
    return Json();
  };
  EXPECT_FALSE(byName("A").contains("size"));  // empty file
  EXPECT_EQ(byName("b")["size"], 3);
  // The link is described by itself: its size is the length of the target text.
  EXPECT_EQ(byName("link")["size"], static_cast<int64_t>(H("d/z").size()));
}

TEST_F(Files, LsEmptyFolder) {
  mkdir(H("empty").c_str(), 0755);
  auto r = ls("~/empty");
  ASSERT_TRUE(r);
  // An empty folder still answers with an empty array and a zero count, so the fields keep their
  // types.
  EXPECT_EQ(DumpJson(*r),
            DumpJson(Json{{"path", H("empty")}, {"entries", Json::array()}, {"more", 0}}));
}

// Names are ordered after lowerText, the lower-caser that window matching uses too: the
// Unicode simple mapping of every character, an invalid byte as U+FFFD. Byte order of the
// raw names would differ at nearly every step. A Mac's file system takes only UTF-8 names:
// there is no name with a bad byte there.
TEST_F(Files, LsOrdersByUnicodeLowerCase) {
  std::vector<std::string> want = {
      "b",     "ia",         "İz",          // İ lowers to i
      "Zeta",  "Ÿ",          "αlpha",       // Ÿ to ÿ (U+00FF)
      "Ωmega", "документы1", "Документы2",  //
      "Ａ",    "ｚ",                        // fullwidth
  };
#if !defined(__APPLE__)
  want.push_back("\xC0x");  // U+FFFD for the bad byte, after them all
#endif
  std::vector<std::string> shuffled = want;
  std::mt19937 rng(11);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto& name : shuffled) writeText(H("u/" + name), "x");
  mkdir(H("u/Я-папка").c_str(), 0755);  // folders still come first
  auto r = ls("~/u");
  ASSERT_TRUE(r) << r.error().Text();
  Json names = Json::array({"Я-папка"});
  for (const auto& name : want) names.push_back(name);
  EXPECT_EQ(namesOf((*r)["entries"]), names);
}

TEST_F(Files, LsCapsA2500ItemFolder) {
  const std::string dir = H("big");
  mkdir(dir.c_str(), 0755);
  std::mt19937 rng(7);
  std::vector<std::string> folders, files;
  for (int i = 0; i < 2500; i++) {
    std::string name;
    for (int k = 0; k < 8; k++) {
      int c = static_cast<int>(rng() % 52);
      name.push_back(static_cast<char>(c < 26 ? 'a' + c : 'A' + c - 26));
    }
    name += std::to_string(i);
    if (i % 10 == 0) {
      ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
      folders.push_back(name);
    } else if (i % 10 == 1) {
      ASSERT_EQ(symlink("/", (dir + "/" + name).c_str()), 0);  // a link to a folder is no folder
      files.push_back(name);
    } else {
      writeText(dir + "/" + name, "x");
      files.push_back(name);
    }
  }
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto byLower = [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); };
  std::sort(folders.begin(), folders.end(), byLower);
  std::sort(files.begin(), files.end(), byLower);
  std::vector<std::string> want = folders;
  want.insert(want.end(), files.begin(), files.end());
  want.resize(2000);

  auto r = ls(dir);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["more"], 500);
  const Json& entries = (*r)["entries"];
  ASSERT_EQ(entries.size(), 2000u);
  for (size_t i = 0; i < 2000; i++) {
    ASSERT_EQ(entries[i]["name"], want[i]) << "at " << i;
    ASSERT_EQ(entries[i].contains("dir"), i < folders.size()) << "at " << i;
  }
}

// ---- decodeText, trimRune, decodeOut ----

struct DecodeCase {
  const char* label;
  // A std::string and not a char pointer, because many inputs contain zero bytes.
  std::string bytes;
  bool isText;
  const char* encoding;
  std::string text;
};

TEST(DecodeText, Encodings) {
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in Windows-1251
  // Read as Latin-1, a byte's value is its character code, which takes two bytes in UTF-8 from 80
  // up: CF becomes C3 8F. The Russian word therefore comes out as accented letters, not as
  // Cyrillic.
  const std::string cp1251AsLatin1 = "\xC3\x8F\xC3\xB0\xC3\xA8\xC3\xA2\xC3\xA5\xC3\xB2";
  // Brackets the limit of the search for zero bytes: one at index 7999 makes the data binary, one
  // at index 8000 goes unnoticed and stays in the text.
  std::string zeroLate(8000, 'a');
  zeroLate += '\0';
  std::string zeroEarly(7999, 'a');
  zeroEarly += '\0';
  // A byte order mark decides before the search for zeros; otherwise "hi" in UTF-16 would count as
  // binary, as it does without the mark. Inputs with zeros are given a length, since a literal
  // alone would end at the first one. Some literals are split because a hex escape would swallow a
  // following "a" or "b". The pair D83D DE00 joins into one character, while half a pair becomes
  // U+FFFD and an odd last byte is dropped.
  const DecodeCase cases[] = {
      {"empty", "", true, "utf-8", ""},
      {"ascii", "hello\n", true, "utf-8", "hello\n"},
      {"utf-8", "привет", true, "utf-8", "привет"},
      {"utf-8 cut in a 2-byte char", "при\xD0", true, "utf-8", "при\xD0"},
      {"utf-8 cut in a 4-byte char", "a\xF0\x9F\x98", true, "utf-8", "a\xF0\x9F\x98"},
      {"bom", "\xEF\xBB\xBFtext", true, "utf-8-bom", "text"},
      {"bom keeps bad bytes", "\xEF\xBB\xBF\xFF", true, "utf-8-bom", "\xFF"},
      {"bom only", "\xEF\xBB\xBF", true, "utf-8-bom", ""},
      {"utf-16 le", std::string("\xFF\xFEh\0i\0", 6), true, "utf-16", "hi"},
      {"utf-16 be", std::string("\xFE\xFF\0h\0i", 6), true, "utf-16", "hi"},
      {"utf-16 le cyrillic", std::string("\xFF\xFE\x1F\x04\x40\x04", 6), true, "utf-16", "Пр"},
      {"utf-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), true, "utf-16",
       "\xF0\x9F\x98\x80"},
      {"utf-16 lone high",
       std::string("\xFF\xFE\x3D\xD8"
                   "a\0",
                   6),
       true, "utf-16",
       "\xEF\xBF\xBD"
       "a"},
      {"utf-16 lone low", std::string("\xFE\xFF\xDE\x00", 4), true, "utf-16", "\xEF\xBF\xBD"},
      {"utf-16 odd byte", std::string("\xFF\xFEh\0i", 5), true, "utf-16", "h"},
      {"utf-16 mark only", "\xFF\xFE", true, "utf-16", ""},
      {"utf-16 without mark", std::string("h\0i\0", 4), false, "", ""},
      {"zero at 7999", zeroEarly, false, "", ""},
      {"zero at 8000", zeroLate, true, "utf-8", zeroLate},
      {"windows-1251", cp1251, true, "latin-1", cp1251AsLatin1},
      {"latin-1 e acute", "caf\xE9!", true, "latin-1", "caf\xC3\xA9!"},
      {"bad in the middle",
       "a\xFF"
       "b\xD0",
       true, "latin-1",
       "a\xC3\xBF"
       "b\xC3\x90"},
      {"surrogate in utf-8", "\xED\xA0\x80z", true, "latin-1", "\xC3\xAD\xC2\xA0\xC2\x80z"},
      // Up to three bad bytes at the end count as a cut character, even with nothing before.
      {"short garbage", "\xED\xA0\x80", true, "utf-8", "\xED\xA0\x80"},
      {"png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), false, "", ""},
  };
  for (const auto& c : cases) {
    // Bad bytes are forgiven only at the very end: ED A0 80 alone passes as UTF-8, but with a "z"
    // behind them the whole input is read as Latin-1.
    Decoded d = decodeText(c.bytes);
    EXPECT_EQ(d.isText, c.isText) << c.label;
    EXPECT_EQ(d.encoding, c.encoding) << c.label;
    EXPECT_EQ(d.text, c.text) << c.label;
  }
}

TEST(DecodeText, TrimRuneAndDecodeOut) {
  // A piece cut from a longer text may end inside a character. The longest such remainder is three
  // bytes of a four-byte character, which is why trimming stops there.
  EXPECT_EQ(trimRune("ab\xE2\x82"), "ab");
  EXPECT_EQ(trimRune("a\xF0\x9F\x98"), "a");
  EXPECT_EQ(trimRune("ok\xE2\x82\xAC"), "ok\xE2\x82\xAC");  // complete: untouched
  EXPECT_EQ(trimRune("\xFF\xFF\xFF\xFF"), "\xFF");          // three bytes at most
  EXPECT_EQ(trimRune(""), "");

  // A run of bad bytes turns into a single "?": six bytes, a space and three bytes give "? ?". A
  // cut last character after good text is kept, but in the last row, which is bad at the start
  // too, both ends are replaced.
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain\n", "plain\n"},
      {"мир", "мир"},
      {"мир\xD0", "мир\xD0"},                                // an incomplete last character stays
      {"\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0\n", "? ?\n"},  // Windows-1251
      {"a\xFF\xFE"
       "b",
       "a?b"},
      {"\xFF"
       "мир\xFF",
       "?мир?"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOut(c.in), c.want) << c.in;
}

// ---- read ----

TEST_F(Files, ReadLimitsAndTruncation) {
  std::string big;
  for (int i = 0; big.size() < 3 * 1048576; i++) big += "line " + std::to_string(i) + "\n";
  big.resize(3 * 1048576);
  writeText(H("big.txt"), big);
  struct {
    int64_t maxBytes;
    size_t want;
  } cases[] = {
      {1048576, 1048576}, {5242880, big.size()},  {20 << 20, 1048576}, {0, 1048576}, {-5, 1048576},
      {10, 10},           {10485760, big.size()},
  };
  for (const auto& c : cases) {
    auto r = read("~/big.txt", c.maxBytes);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["text"].get<std::string>(), big.substr(0, c.want)) << c.maxBytes;
    EXPECT_EQ((*r)["size"], 3145728);
    EXPECT_EQ((*r)["truncated"], c.want < big.size()) << c.maxBytes;
    EXPECT_EQ((*r)["encoding"], "utf-8");
    EXPECT_EQ((*r)["path"], H("big.txt"));
  }
}

TEST_F(Files, ReadDecodesFiles) {
  writeText(H("cut.txt"), "aé");  // 61 C3 A9
  auto cut = read("~/cut.txt", 2);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["encoding"], "utf-8");
  EXPECT_EQ((*cut)["text"], "a\xC3");
  EXPECT_EQ((*cut)["truncated"], true);

  writeText(H("u16.txt"), std::string("\xFF\xFE\x1F\x04\x40\x04\x38\x04", 8));
  auto u16 = read("~/u16.txt", 0);
  ASSERT_TRUE(u16);
  EXPECT_EQ((*u16)["encoding"], "utf-16");
  EXPECT_EQ((*u16)["text"], "При");

  writeText(H("u16nomark.txt"), std::string("h\0i\0", 4));
  auto noMark = read("~/u16nomark.txt", 0);
  ASSERT_FALSE(noMark);
  EXPECT_EQ(noMark.error().Text(), "файл двоичный (4 байт): возьмите его pc_download");

  writeText(H("win.txt"), "\xCF\xF0\xE8\xE2\xE5\xF2");
  auto win = read("~/win.txt", 0);
  ASSERT_TRUE(win);
  EXPECT_EQ((*win)["encoding"], "latin-1");
  EXPECT_EQ((*win)["text"], "\xC3\x8F\xC3\xB0\xC3\xA8\xC3\xA2\xC3\xA5\xC3\xB2");

  std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  png += std::string(5000, '\x7F');
  writeText(H("img.png"), png);
  auto img = read("~/img.png", 0);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().Text(), "файл двоичный (5016 байт): возьмите его pc_download");

  writeText(H("empty.txt"), "");
  auto empty = read("~/empty.txt", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(DumpJson(*empty), DumpJson(Json{{"path", H("empty.txt")},
                                            {"text", ""},
                                            {"size", 0},
                                            {"encoding", "utf-8"},
                                            {"truncated", false}}));
}

// ---- write ----

TEST_F(Files, WriteCreatesReplacesAppends) {
  umask(022);
  auto r = write("~/a/b/c.txt", "первая\r\n", false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(DumpJson(*r), DumpJson(Json{{"path", H("a/b/c.txt")}, {"size", 14}}));
  EXPECT_EQ(readText(H("a/b/c.txt")), "первая\r\n");  // bytes as given: no mark, CRLF kept
  struct stat st;
  ASSERT_EQ(stat(H("a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(H("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(write("~/a/b/c.txt", "2", true));
  EXPECT_EQ(readText(H("a/b/c.txt")), "первая\r\n2");
  auto replaced = write("~/a/b/c.txt", "x", false);
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)["size"], 1);
  EXPECT_EQ(readText(H("a/b/c.txt")), "x");

  // An existing file's permissions stay.
  chmod(H("a/b/c.txt").c_str(), 0600);
  ASSERT_TRUE(write("~/a/b/c.txt", "y", false));
  ASSERT_EQ(stat(H("a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No content: append leaves the file, replace empties it; both answer the size.
  auto keep = write("~/a/b/c.txt", "", true);
  ASSERT_TRUE(keep);
  EXPECT_EQ((*keep)["size"], 1);
  auto emptied = write("~/a/b/c.txt", "", false);
  ASSERT_TRUE(emptied);
  EXPECT_EQ((*emptied)["size"], 0);
}

// A "$" with no variable set behind it is part of the name: the file next to it stays.
TEST_F(Files, WriteToADollarNameLeavesTheOtherFile) {
  ScopedEnv nope("ZT_NOPE", std::nullopt);
  writeText(H("price.txt"), "keep");
  writeText(H("report.txt"), "keep");
  for (const char* name : {"price$5.txt", "report$ZT_NOPE.txt", "report${ZT_NOPE}.txt"}) {
    auto r = write(std::string("~/") + name, "new", false);
    ASSERT_TRUE(r) << name << ": " << r.error().Text();
    EXPECT_EQ((*r)["path"], H(name));
    EXPECT_EQ(readText(H(name)), "new") << name;
  }
  EXPECT_EQ(readText(H("price.txt")), "keep");
  EXPECT_EQ(readText(H("report.txt")), "keep");
}

// ---- errors ----

// Refusals and system errors of "ls", "read" and "write", with the texts as agents get
// them; nothing on disk changes.
TEST_F(Files, Errors) {
  mkdir(H("folder").c_str(), 0755);
  writeText(H("folder/inside"), "keep");
  writeText(H("plain"), "keep");
  struct {
    const char* label;
    std::function<Result<Json>()> call;
    std::string want;
  } cases[] = {
      {"ls of a missing folder", [] { return ls("~/nope"); },
       "open " + H("nope") + ": No such file or directory"},
      {"ls of a file", [] { return ls("~/plain"); }, "open " + H("plain") + ": Not a directory"},
      {"read of a folder", [] { return read("~/folder/", 0); },
       H("folder") + " это каталог: смотрите pc_ls"},
      {"read of an empty path", [] { return read("", 0); }, ". это каталог: смотрите pc_ls"},
      {"read of a missing file", [] { return read("~/nope.txt", 0); },
       "open " + H("nope.txt") + ": No such file or directory"},
      {"write without a path", [] { return write("", "x", false); }, "нужен путь"},
      {"write onto a folder", [] { return write("~/folder", "x", false); },
       "open " + H("folder") + ": Is a directory"},
      {"write under a file", [] { return write("~/plain/sub/x.txt", "x", false); },
       "mkdir " + H("plain") + ": Not a directory"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().Text(), c.want) << c.label;
  }
  EXPECT_EQ(readText(H("folder/inside")), "keep");
  EXPECT_EQ(readText(H("plain")), "keep");
}

}  // namespace
}  // namespace zelk

// The action journal: line format, header, rotation, concurrent appends, header repair.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/app_paths.h"
#include "store/config.h"
#include "store/journal.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::modeOf;
using testing::readText;
using testing::spit;
using testing::TempHome;

// Writes through a Journal into a temporary home and reads the files back to check line format,
// time stamps, rotation to a ".1" file, parallel writers and the replacement of an old header.
// This helper splits at CR LF only, so a lone CR or LF stays inside its line. A tail without CR LF
// comes back marked, so that a torn last line fails a match instead of passing: "a\r\nb" gives "a"
// and "b<no CR LF>". NewJournal takes its place from dataDir(), so a TempHome must be set up
// before it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// An empty first argument is written as "агент", and an empty detail drops the ": " along with it.
// Two spaces separate the time, the actor and the action.
TEST(JournalTest, EntriesHaveTimeWhoWhatAndOptionalDetail) {
  TempHome home;
  auto j = NewJournal();
  j->Add("", "ls", "~/Documents");
  j->Add("человек", "доступ агентам выключен", "");
  std::string path = dataDir() + "/actions.log";
  auto got = lines(readText(path));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(RE2::FullMatch(got[0], R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  агент  ls: ~/Documents)"))
      << got[0];
  EXPECT_TRUE(
      RE2::FullMatch(got[1], R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  человек  доступ агентам выключен)"))
      << got[1];
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(dataDir()), 0700);
}

// Each break character becomes one space, so CR LF leaves two and "run\n" gives "run " before the
// colon. The Unicode breaks U+0085, U+2028 and U+2029 take several bytes in UTF-8 but also turn
// into a single space.
TEST(JournalTest, LineBreaksInsideFieldsCannotForgeLines) {
  TempHome home;
  auto j = NewJournal();
  j->Add("Агент\r\n2026-01-01 00:00:00  человек", "run\n", "a\rb\nc\vd\fe\u0085f\u2028g\u2029h");
  auto got = lines(readText(dataDir() + "/actions.log"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("Агент  2026-01-01 00:00:00  человек  run : a b c d e f g h"),
            std::string::npos)
      << got[0];
}

// What a hostile panel can put into the fields, through the real file: each entry is one CR LF
// line of valid UTF-8 without a control byte, its fields and the line cut by characters and
// marked, and real entries stay whole.
TEST(JournalTest, HostileFieldsGiveOneBoundedInertLine) {
  const std::string big(3 << 20, 'w');
  const std::string w120 = std::string(120, 'w') + "...";
  std::string ya2000, ya1000;
  for (int i = 0; i < 2000; i++) (i < 1000 ? ya1000 : ya2000) += "я";
  ya2000 = ya1000 + ya2000;
  // A summary at its own cap and a long error text are real details and stay as they are.
  std::string summary;
  for (int i = 0; i < 120; i++) summary += "ф";
  summary += "...";
  std::string error = "обновление: " + std::string(400, 'e');
  struct Case {
    std::string name, who, what, detail, want;
  } cases[] = {
      {"3 MiB who", big, "ls", "~", w120 + "  ls: ~"},
      {"escape codes in a click's x", "Бот", "click", "\x1b]0;pwned\x07\x1b[2J\x1b[31m, 5",
       "Бот  click:  ]0;pwned  [2J [31m, 5"},
      {"tabs", "Бот\tИван", "run", "a\tb\t", "Бот Иван  run: a b "},
      {"CR LF inside", "Бот\r\n2026-01-01 00:00:00  человек", "ls", "a\r\nb",
       "Бот  2026-01-01 00:00:00  человек  ls: a  b"},
      {"NUL, DEL and C1", std::string("a\0b", 3), "op\x7f", "c\u009b2Jd\u0085e\u2028f",
       "a b  op : c 2Jd e f"},
      {"invalid UTF-8", "Бот\xd0", "op", "\x9b[2J\xff", "Бот\uFFFD  op: \uFFFD[2J\uFFFD"},
      {"long what", "a", std::string(200, 'o'), "", "a  " + std::string(120, 'o') + "..."},
      {"long detail cut by characters", "a", "op", ya2000, "a  op: " + ya1000 + "..."},
      {"every field long: the line's cap", big, big, big,
       w120 + "  " + w120 + ": " + std::string(1200 - 21 - 123 - 2 - 123 - 2, 'w') + "..."},
      {"a real summary", "Бот", "run", summary, "Бот  run: " + summary},
      {"a real error", "ПК", "обновление не удалось", error, "ПК  обновление не удалось: " + error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    NewJournal()->Add(c.who, c.what, c.detail);
    std::string text = readText(dataDir() + "/actions.log");
    ASSERT_TRUE(text.ends_with("\r\n"));
    std::string line = text.substr(0, text.size() - 2);
    EXPECT_TRUE(validUtf8(line));
    EXPECT_TRUE(std::ranges::none_of(line, [](unsigned char b) { return b < 0x20 || b == 0x7F; }));
    EXPECT_EQ(line.find("\u0085"), std::string::npos);
    EXPECT_EQ(line.find("\u009b"), std::string::npos);
    ASSERT_GT(line.size(), 21u);
    EXPECT_EQ(line.substr(21), c.want);
  }
}

// Each entry asks the clock once; a clock that ticks a second per call shows whether the
// stamps follow the order of the lines (they do only when read under the journal's lock).
TEST(JournalTest, TimesInTheFileNeverGoBackwards) {
  TempHome home;
  // Atomic because a journal that read the clock outside its lock would call it from several
  // threads at once.
  std::atomic<std::time_t> now{1'700'000'000};
  Journal j(dataDir() + "/actions.log", [&] { return now++; });
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&] {
      for (int i = 0; i < 200; i++) j.Add("a", "op", "");
    });
  }
  for (auto& t : ts) t.join();
  auto got = lines(readText(dataDir() + "/actions.log"));
  ASSERT_EQ(got.size(), 1600u);
  for (size_t i = 1; i < got.size(); i++) {
    // The first 19 characters are the stamp, year first and zero-padded, so comparing text
    // compares times. Strictly less is right because no two calls of this clock return the same
    // second.
    ASSERT_LT(got[i - 1].substr(0, 19), got[i].substr(0, 19)) << "line " << i;
  }
}

// Path makes a missing file with the header in it, whereas Add starts a missing file with the
// entry itself.
TEST(JournalTest, PathCreatesOnlyTheHeaderAndAddWritesNoHeader) {
  TempHome home;
  auto j = NewJournal();
  std::string path = j->Path();
  EXPECT_EQ(readText(path), std::string(kJournalHeader) + "\r\n");
  j->Path();  // an existing journal is left alone
  EXPECT_EQ(readText(path), std::string(kJournalHeader) + "\r\n");

  // From here on dataDir() points into the second, empty home, so the Add below meets no file.
  TempHome other;
  auto fresh = NewJournal();
  fresh->Add("a", "b", "");
  EXPECT_EQ(readText(dataDir() + "/actions.log").find(kJournalHeader), std::string::npos);
}

// The limit is 5 * 1024 * 1024 = 5242880 bytes and is compared with the size before the append. At
// exactly that size "stays" still goes into the old file; one byte more and the file moves to ".1"
// first. Its size there, still 5242881, shows that "first" was not added to it but opened the new
// file.
TEST(JournalTest, RotatesOnlyAboveFiveMebibytes) {
  TempHome home;
  auto j = NewJournal();
  std::string path = j->Path();
  std::filesystem::resize_file(path, 5242880);
  j->Add("a", "stays", "");
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
  std::filesystem::resize_file(path, 5242881);
  j->Add("a", "first", "");
  EXPECT_EQ(std::filesystem::file_size(path + ".1"), 5242881u);
  auto got = lines(readText(path));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("first"), std::string::npos);
  // A second rotation replaces the older generation.
  std::filesystem::resize_file(path, 6000000);
  j->Add("a", "second", "");
  EXPECT_EQ(std::filesystem::file_size(path + ".1"), 6000000u);
}

// Each thread repeats a letter that belongs to its digit, t3 writing a hundred times "d". The
// pattern alone would accept mixed letters, so the comparison after it is what catches two entries
// run together.
TEST(JournalTest, ConcurrentAddsGiveWholeLines) {
  TempHome home;
  auto j = NewJournal();
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; i++)
        j->Add("t" + std::to_string(t), "op", std::string(100, 'a' + t));
    });
  }
  for (auto& t : ts) t.join();
  auto got = lines(readText(dataDir() + "/actions.log"));
  ASSERT_EQ(got.size(), 1600u);
  for (const auto& l : got) {
    int t = -1;
    ASSERT_TRUE(RE2::FullMatch(l, R"(.{19}  t(\d)  op: [a-h]{100})", &t)) << l;
    EXPECT_EQ(l.substr(l.size() - 100), std::string(100, static_cast<char>('a' + t))) << l;
  }
}

// Add reports nothing to its caller: the entry is lost, and the folder in the way is neither
// filled nor rotated.
TEST(JournalTest, UnwritableJournalOnlyMissesLines) {
  TempHome home;
  std::string path = dataDir() + "/actions.log";
  std::filesystem::create_directories(path);  // a folder in its place
  auto j = NewJournal();
  j->Add("a", "lost", "");
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_TRUE(std::filesystem::is_empty(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
  // Once the way is clear the next entry lands: the missed one left nothing behind.
  std::filesystem::remove(path);
  j->Add("a", "kept", "");
  auto got = lines(readText(path));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("  a  kept")) << got[0];
}

TEST(FixJournalHeadTest, ReplacesTheFormerHeaderAndKeepsEverythingElse) {
  TempHome home;
  std::string dir = home.path() + "/d";
  std::filesystem::create_directories(dir);
  // Begins with the CR LF that ends the header line, so the comparison shows that only the header
  // text is exchanged and all bytes after it survive.
  std::string rest = "\r\n2025-01-01 10:00:00  агент  ls: ~\r\n";
  spit(dir + "/actions.log", std::string(kLegacyJournalHeader) + rest);
  spit(dir + "/actions.log.1", std::string(kLegacyJournalHeader) + "\r\nold\r\n");
  fixJournalHead(dir, kLegacyJournalHeader);
  EXPECT_EQ(readText(dir + "/actions.log"), std::string(kJournalHeader) + rest);
  EXPECT_EQ(readText(dir + "/actions.log.1"), std::string(kJournalHeader) + "\r\nold\r\n");
  EXPECT_EQ(modeOf(dir + "/actions.log"), 0600);
  // The file no longer begins with the former header, so the second call finds nothing to replace.
  fixJournalHead(dir, kLegacyJournalHeader);  // idempotent
  EXPECT_EQ(readText(dir + "/actions.log"), std::string(kJournalHeader) + rest);
}

TEST(FixJournalHeadTest, LeavesShortAndForeignFilesAlone) {
  TempHome home;
  std::string dir = home.path();
  // The first ten bytes of the former header: a file that ends partway through it must not count
  // as a match.
  std::string shortText = std::string(kLegacyJournalHeader).substr(0, 10);
  spit(dir + "/actions.log", shortText);
  spit(dir + "/actions.log.1", "something else\r\n");
  fixJournalHead(dir, kLegacyJournalHeader);
  EXPECT_EQ(readText(dir + "/actions.log"), shortText);
  EXPECT_EQ(readText(dir + "/actions.log.1"), "something else\r\n");
  // A missing file does not match and raises no error, while an empty prefix matches a file that
  // exists.
  EXPECT_FALSE(fileStartsWith(dir + "/missing", "x"));
  EXPECT_TRUE(fileStartsWith(dir + "/actions.log.1", "some"));
  EXPECT_TRUE(fileStartsWith(dir + "/actions.log.1", ""));
}

}  // namespace
}  // namespace zelk

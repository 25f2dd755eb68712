// The bundle's file work: unpacking crafted archives, copying and swapping bundles, removing
// replaced ones, and telling where the running and the installed bundles are.
#include "update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/app_paths.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"
#include "update_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::readText;
using testing::TempHome;
using testing::writeText;
using testing::writeZip;
using testing::ZipEntry;

unsigned modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode;
}

// The text of the link at `path`; "(no link)" when there is none.
std::string linkText(const std::string& path) {
  std::error_code ec;
  auto text = fs::read_symlink(path, ec);
  return ec ? "(no link)" : text.string();
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  std::string zipOf(const std::vector<ZipEntry>& entries) {
    std::string p = home.path() + "/pkg.zip";
    writeZip(p, entries);
    return p;
  }
  TempHome home;
  const std::string dest = home.path() + "/out/update";
};

TEST_F(UnzipTest, RefusesPathsOutsideTheFolder) {
  for (const char* name : {"../x", "a/../../x", "ZELK.app/../../x", "..", "./", "a/..", "/.."}) {
    fs::remove_all(home.path() + "/out");
    auto r = unzip(zipOf({{"ok.txt", "fine"}, {name, "evil"}}), dest);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().Text(), "в архиве путь вне папки") << name;
    EXPECT_FALSE(exists(home.path() + "/out/x")) << name;
    EXPECT_FALSE(exists(home.path() + "/x")) << name;
    // Entries before the bad one stay; the caller removes the folder.
    EXPECT_EQ(readText(dest + "/ok.txt"), "fine") << name;
  }
}

TEST_F(UnzipTest, AbsoluteAndDottedNamesStayInside) {
  ASSERT_TRUE(unzip(zipOf({{"/x", "abs"}, {"a//./b/../c", "dots"}}), dest).has_value());
  EXPECT_EQ(readText(dest + "/x"), "abs");
  EXPECT_EQ(readText(dest + "/a/c"), "dots");
  EXPECT_FALSE(exists("/x") && readText("/x") == "abs");
}

TEST_F(UnzipTest, ModesFoldersAndLinks) {
  auto p = zipOf({
      {"app/", "", S_IFDIR | 0700, true},
      {"app/tool", "#!/bin/sh\n", S_IFREG | 0755},
      {"app/none", "no bits", 0},                      // a tool that records nothing
      {"app/suid", "x", S_IFREG | 04755},              // set-id bits never come from a package
      {"app/link", "target/file", S_IFLNK | 0777},     // a link entry: a link, made last
      {"deep/er/file.txt", "nested", S_IFREG | 0640},  // parents made on the way
  });
  ASSERT_TRUE(unzip(p, dest).has_value());
  EXPECT_EQ(modeOf(dest + "/app"), unsigned(S_IFDIR | 0755));
  EXPECT_EQ(modeOf(dest + "/app/tool"), unsigned(S_IFREG | 0755));
  EXPECT_EQ(modeOf(dest + "/app/none"), unsigned(S_IFREG | 0644));
  EXPECT_EQ(modeOf(dest + "/app/suid"), unsigned(S_IFREG | 0755));
  EXPECT_EQ(linkText(dest + "/app/link"), "target/file");
  EXPECT_EQ(modeOf(dest + "/deep/er"), unsigned(S_IFDIR | 0755));
  EXPECT_EQ(modeOf(dest + "/deep/er/file.txt"), unsigned(S_IFREG | 0640));
  EXPECT_EQ(readText(dest + "/deep/er/file.txt"), "nested");
}

TEST_F(UnzipTest, LinkEntryCannotRedirectLaterWrites) {
  // A link "a" pointing outside followed by "a/evil" would write through the link; the
  // package is refused instead.
  auto p = zipOf({{"a", home.path(), S_IFLNK | 0777}, {"a/evil", "x"}});
  EXPECT_FALSE(unzip(p, dest).has_value());
  EXPECT_FALSE(exists(home.path() + "/evil"));
}

// Links come back as links, made after every folder and file, so one listed before the
// entries under its target still points at them: a framework's Versions/Current -> A.
TEST_F(UnzipTest, LinksKeepToTheirBundle) {
  auto p = zipOf({
      {"ZELK.app/Versions/Current", "A", S_IFLNK | 0777},  // before the folder it names
      {"ZELK.app/Versions/A/lib.txt", "lib"},
      {"ZELK.app/Contents/Lib", "../Versions/Current/lib.txt", S_IFLNK | 0777},
      {"ZELK.app/Contents/Bundle", "..", S_IFLNK | 0777},       // the bundle itself
      {"ZELK.app/Contents/Gone", "./nowhere", S_IFLNK | 0777},  // dangling, but inside
  });
  ASSERT_TRUE(unzip(p, dest).has_value());
  for (auto [link, text] :
       {std::pair{"Versions/Current", "A"},
        std::pair{"Contents/Lib", "../Versions/Current/lib.txt"},
        std::pair{"Contents/Bundle", ".."}, std::pair{"Contents/Gone", "./nowhere"}}) {
    std::string at = dest + "/ZELK.app/" + link;
    EXPECT_EQ(linkText(at), text) << link;
  }
  EXPECT_EQ(readText(dest + "/ZELK.app/Versions/Current/lib.txt"), "lib");
  EXPECT_EQ(readText(dest + "/ZELK.app/Contents/Lib"), "lib");
}

// A link whose target is absolute or leaves its bundle refuses the package, and nothing is
// ever written through a link.
TEST_F(UnzipTest, LinksOutOfTheirBundleRefuseThePackage) {
  const ZipEntry exe{"ZELK.app/Contents/MacOS/ZELK", "x", S_IFREG | 0755};
  auto link = [](std::string name, std::string text) {
    return ZipEntry{std::move(name), std::move(text), S_IFLNK | 0777};
  };
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  const Case cases[] = {
      {"absolute", {exe, link("ZELK.app/Contents/etc", "/etc")}},
      {"absolute, then written through",
       {link("ZELK.app/a", home.path()), {"ZELK.app/a/evil", "x"}}},
      {"out of the bundle", {exe, link("ZELK.app/Contents/x", "../../other")}},
      {"out of the folder", {exe, link("ZELK.app/Contents/x", "../../../../outside")}},
      {"at the top level", {exe, link("Current", "ZELK.app")}},
      {"climbing after a name", {exe, link("ZELK.app/Contents/x", "MacOS/../../..")}},
      {"climbing out of another link",
       {exe, link("ZELK.app/Contents/here", "."), link("ZELK.app/Contents/x", "here/../..")}},
      {"a link under a link",
       {exe,
        link("ZELK.app/Versions/Current", "A"),
        {"ZELK.app/Versions/A/", "", S_IFDIR | 0755, true},
        link("ZELK.app/Versions/Current/inner", "lib")}},
      {"empty", {exe, link("ZELK.app/Contents/x", "")}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() + "/out");
    auto r = unzip(zipOf(c.entries), dest);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().Text(), "в архиве путь вне папки") << c.what;
    EXPECT_FALSE(exists(home.path() + "/evil")) << c.what;
    EXPECT_FALSE(exists(dest + "/ZELK.app/Versions/A/inner")) << c.what;
  }

  // A link onto a folder that entries were written into is refused by the system: the
  // entries stay in the real folder, none went anywhere else.
  auto r = unzip(zipOf({link("ZELK.app/Current", "A"), {"ZELK.app/Current/evil", "x"}}), dest);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("symlink A " + dest + "/ZELK.app/Current: "))
      << r.error().Text();
  EXPECT_FALSE(exists(dest + "/ZELK.app/A"));
}

TEST_F(UnzipTest, UnreadableArchives) {
  std::string junk = home.path() + "/junk.zip";
  writeText(junk, std::string(4096, 'z'));
  EXPECT_FALSE(unzip(junk, dest).has_value());
  EXPECT_FALSE(unzip(home.path() + "/missing.zip", dest).has_value());

  // A real archive cut in half.
  auto p = zipOf({{"a.txt", std::string(100000, 'a')}, {"b.txt", std::string(100000, 'b')}});
  std::string data = readText(p);
  writeText(p, data.substr(0, data.size() / 2));
  EXPECT_FALSE(unzip(p, dest).has_value());

  // Right size, damaged contents: the CRC check catches it.
  auto q = zipOf({{"c.txt", std::string(5000, 'c'), S_IFREG | 0644}});
  std::string bytes = readText(q);
  auto at = bytes.find(std::string(50, 'c'));
  if (at == std::string::npos) at = 40;  // compressed: flip a byte of the deflate stream
  bytes[at + 2] ^= 0x5a;
  writeText(q, bytes);
  EXPECT_FALSE(unzip(q, dest).has_value());
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  void TearDown() override { overrideExecutablePath(std::nullopt); }
  std::vector<std::string> oldBundles() {
    std::vector<std::string> out;
    if (!exists(dataDir())) return out;
    for (auto& e : fs::directory_iterator(dataDir())) {
      std::string n = e.path().filename().string();
      if (n.starts_with("old-")) out.push_back(n);
    }
    return out;
  }
  TempHome home;
};

TEST_F(BundleTest, CopyBundleKeepsLinksAndModesAndSwapsIn) {
  std::string src = testing::makeBundle(home.path() + "/Downloads", "v2");
  fs::create_symlink("../../nowhere", src + "/Contents/Resources/dangling");
  writeText(src + "/Contents/Resources/ro.txt", "ro", 0444);
  testing::makeBundle(home.path() + "/Applications", "v1");
  const std::string dst = installedBundle();
  const auto before = ::time(nullptr);

  ASSERT_TRUE(copyBundle(src, dst).has_value());

  EXPECT_TRUE(readText(dst + "/Contents/MacOS/ZELK").find("v2") != std::string::npos);
  EXPECT_EQ(modeOf(dst + "/Contents/MacOS/ZELK"), unsigned(S_IFREG | 0755));
  EXPECT_EQ(modeOf(dst + "/Contents/Resources/icon.txt"), unsigned(S_IFREG | 0600));
  EXPECT_EQ(modeOf(dst + "/Contents/Resources/ro.txt"), unsigned(S_IFREG | 0444));
  EXPECT_EQ(modeOf(dst + "/Contents"), unsigned(S_IFDIR | 0755));
  for (auto [link, text] : {std::pair{"/Contents/Frameworks/Current", "A"},
                            std::pair{"/Contents/Resources/dangling", "../../nowhere"}}) {
    EXPECT_TRUE(S_ISLNK(modeOf(dst + link))) << link;
    EXPECT_EQ(fs::read_symlink(dst + link).string(), text);
  }
  EXPECT_FALSE(exists(dst + ".new"));
  EXPECT_TRUE(exists(src + "/Contents/MacOS/ZELK"));  // a copy, the source stays

  auto olds = oldBundles();
  ASSERT_EQ(olds.size(), 1u);
  long secs = std::stol(olds[0].substr(4));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, ::time(nullptr));
  EXPECT_EQ(olds[0], "old-" + std::to_string(secs) + ".app");
  EXPECT_TRUE(readText(dataDir() + "/" + olds[0] + "/Contents/MacOS/ZELK").find("v1") !=
              std::string::npos);
}

TEST_F(BundleTest, CopyBundleErrors) {
  auto r = copyBundle("", installedBundle());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "программа запущена не из ZELK.app");

  // A source that cannot be walked: nothing installed, no incoming leftovers.
  auto m = copyBundle(home.path() + "/missing/ZELK.app", installedBundle());
  EXPECT_FALSE(m.has_value());
  EXPECT_FALSE(exists(installedBundle()));
  EXPECT_FALSE(exists(installedBundle() + ".new"));
}

TEST_F(BundleTest, SwapBundleWithoutInstalledAndWhenMovingAsideFails) {
  std::string a = testing::makeBundle(home.path() + "/in", "a");
  fs::create_directories(home.path() + "/Applications");
  ASSERT_TRUE(swapBundle(a, installedBundle()).has_value());
  EXPECT_TRUE(oldBundles().empty());
  EXPECT_FALSE(exists(a));

  // The data directory is a plain file: the installed bundle cannot move aside and stays.
  std::string b = testing::makeBundle(home.path() + "/in2", "b");
  fs::remove_all(dataDir());
  writeText(dataDir(), "not a folder");
  EXPECT_FALSE(swapBundle(b, installedBundle()).has_value());
  EXPECT_TRUE(readText(installedBundle() + "/Contents/MacOS/ZELK").find(" a") != std::string::npos);
  EXPECT_TRUE(exists(b));
}

// Replaced bundles never collide: with "old-<seconds>.app" taken for every second the swaps
// can fall in, each one still moves aside, to a name of its own, and nothing is replaced.
TEST_F(BundleTest, SwapBundlePicksAFreeBackupName) {
  const auto now = ::time(nullptr);
  std::vector<std::string> taken;
  for (auto t = now; t <= now + 30; t++) {
    taken.push_back("old-" + std::to_string(t) + ".app");
    writeText(dataDir() + "/" + taken.back() + "/Contents/MacOS/ZELK", "taken", 0755);
  }
  fs::create_directories(dataDir() + "/old-" + std::to_string(now) + "-2.app");  // even empty
  testing::makeBundle(home.path() + "/Applications", "v0");
  for (const char* marker : {"a", "b", "c"}) {
    std::string in = testing::makeBundle(home.path() + "/in-" + marker, marker);
    auto r = swapBundle(in, installedBundle());
    ASSERT_TRUE(r.has_value()) << marker << ": " << r.error().Text();
    EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"),
              std::string("#!/bin/sh\necho ") + marker + "\n");
  }
  std::vector<std::string> moved;  // what the previous bundles held, by their new names
  for (const auto& name : oldBundles()) {
    std::string text = readText(dataDir() + "/" + name + "/Contents/MacOS/ZELK");
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) {
      EXPECT_EQ(text, "taken") << name;
    } else if (!text.empty()) {
      EXPECT_TRUE(name.starts_with("old-") && name.ends_with(".app")) << name;
      moved.push_back(text);
    }
  }
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"#!/bin/sh\necho a\n", "#!/bin/sh\necho b\n",
                                             "#!/bin/sh\necho v0\n"}));
  cleanupOld();
  EXPECT_TRUE(oldBundles().empty());
}

// When the incoming bundle cannot take the installed path, the installed bundle goes back:
// the path is never left without one.
TEST_F(BundleTest, SwapBundleRollsBackWhenTheIncomingCannotMove) {
  testing::makeBundle(home.path() + "/Applications", "v1");
  struct stat before;
  ASSERT_EQ(::stat(installedBundle().c_str(), &before), 0);
  writeText(home.path() + "/plain", "a file, not a folder");
  for (std::string incoming :
       {home.path() + "/missing/ZELK.app", home.path() + "/plain/ZELK.app"}) {
    auto r = swapBundle(incoming, installedBundle());
    ASSERT_FALSE(r.has_value()) << incoming;
    EXPECT_TRUE(r.error().Text().starts_with("rename " + incoming + " " + installedBundle() + ": "))
        << r.error().Text();
    struct stat after;
    ASSERT_EQ(::stat(installedBundle().c_str(), &after), 0) << incoming;
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v1\n");
    EXPECT_TRUE(oldBundles().empty()) << incoming;
  }
}

TEST_F(BundleTest, CopyFile) {
  writeText(home.path() + "/s", std::string(300000, 'q'));
  ASSERT_TRUE(copyFile(home.path() + "/s", home.path() + "/d", 0751).has_value());
  EXPECT_EQ(readText(home.path() + "/d"), std::string(300000, 'q'));
  EXPECT_EQ(modeOf(home.path() + "/d"), unsigned(S_IFREG | 0751));
  writeText(home.path() + "/d", "longer old content that must go away");
  writeText(home.path() + "/s", "short");
  ASSERT_TRUE(copyFile(home.path() + "/s", home.path() + "/d", 0644).has_value());
  EXPECT_EQ(readText(home.path() + "/d"), "short");
  EXPECT_FALSE(copyFile(home.path() + "/none", home.path() + "/d2", 0644).has_value());
  EXPECT_FALSE(exists(home.path() + "/d2"));
}

TEST_F(BundleTest, CleanupOldRemovesOnlyReplacedBundles) {
  testing::makeBundle(dataDir(), "not old");
  writeText(dataDir() + "/old-1700000000.app/Contents/MacOS/ZELK", "old", 0755);
  fs::create_directories(dataDir() + "/old-1.app");
  fs::create_directories(dataDir() + "/old-1-2.app/Contents");
  writeText(dataDir() + "/old-2.txt", "keep");
  writeText(dataDir() + "/config.json", "{}");
  cleanupOld();
  EXPECT_FALSE(exists(dataDir() + "/old-1700000000.app"));
  EXPECT_FALSE(exists(dataDir() + "/old-1.app"));
  EXPECT_FALSE(exists(dataDir() + "/old-1-2.app"));
  EXPECT_TRUE(exists(dataDir() + "/old-2.txt"));
  EXPECT_TRUE(exists(dataDir() + "/config.json"));
  EXPECT_TRUE(exists(dataDir() + "/ZELK.app"));
}

TEST_F(BundleTest, CleanupOldAfterWaitsAndStopsWithContext) {
  fs::create_directories(dataDir() + "/old-5.app");
  auto ended = Context::WithCancel(Context::Background());
  ended->Cancel();
  cleanupOldAfter(ended, std::chrono::hours(1));  // returns at once, removes nothing
  EXPECT_TRUE(exists(dataDir() + "/old-5.app"));

  auto t0 = Clock::now();
  cleanupOldAfter(Context::Background(), std::chrono::milliseconds(100));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_FALSE(exists(dataDir() + "/old-5.app"));
}

}  // namespace
}  // namespace zelk

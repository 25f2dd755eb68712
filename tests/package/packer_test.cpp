// The update package our packer makes: a bundle tree with an executable, a private file, an
// empty folder and links, packed and unpacked again by the program's own unzip, entry by
// entry; the same bytes from the same tree; and the packer run as the `package` target runs
// it, its printed offer checked against the file.
#include "packer.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <map>

#include "base/hex.h"
#include "base/json.h"
#include "platform/process.h"
#include "temp_home.h"
#include "test_files.h"
#include "update/update.h"
#include "update_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempHome;
using testing::writeText;

constexpr char kPacker[] = ZELK_BUILD_DIR "/packer";

// One path of a tree as the unpacking leaves it: its kind, permission bits and content (a
// link's text).
struct Node {
  char kind;  // 'd', 'f' or 'l'
  int perm;
  std::string content;
  bool operator==(const Node&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Node& n) {
  return o << n.kind << " " << std::oct << n.perm << std::dec << " " << n.content;
}

// Every path under `root`, relative to it.
std::map<std::string, Node> treeOf(const std::string& root) {
  std::map<std::string, Node> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    Node n{'f', static_cast<int>(st.st_mode & 0777), ""};
    if (S_ISDIR(st.st_mode)) {
      n.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      n.kind = 'l';
      n.perm = 0;  // a link's own bits mean nothing and differ between systems
      n.content = fs::read_symlink(e.path());
    } else {
      n.content = readText(e.path());
    }
    out[e.path().lexically_relative(root)] = n;
  }
  return out;
}

// The names in the archive, in its order.
std::vector<std::string> entryNames(const std::string& zipPath) {
  std::vector<std::string> out;
  int err = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << err;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++) {
    out.push_back(zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  }
  zip_discard(za);
  return out;
}

class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    bundle = testing::makeBundle(home.path() + "/build", "one");
    writeText(bundle + "/Contents/Info.plist",
              "<dict>\n\t<key>CFBundleShortVersionString</key>\n\t<string>4.5.6</string>\n");
    fs::create_directories(bundle + "/Contents/PlugIns");
    fs::create_symlink("ZELK", bundle + "/Contents/MacOS/zelk");
    fs::create_directory_symlink("../../Resources", bundle + "/Contents/Frameworks/A/Resources");
  }

  TempHome home;
  std::string bundle;
};

TEST_F(PackerTest, UnpacksToTheSameTree) {
  const std::string zip = home.path() + "/ZELK.zip";
  ASSERT_TRUE(PackBundle(bundle, zip)) << "packed";
  auto unpacked = unzip(zip, home.path() + "/out");
  ASSERT_TRUE(unpacked) << unpacked.error().Text();

  auto want = treeOf(home.path() + "/build");
  EXPECT_EQ(treeOf(home.path() + "/out"), want);
  EXPECT_EQ(want["ZELK.app/Contents/MacOS/ZELK"].perm, 0755);
  EXPECT_EQ(want["ZELK.app/Contents/Resources/icon.txt"].perm, 0600);
  EXPECT_EQ(want["ZELK.app/Contents/Frameworks/Current"], (Node{'l', 0, "A"}));
  EXPECT_EQ(want["ZELK.app/Contents/PlugIns"].kind, 'd');
  // The links read through in the unpacked tree as in the built one.
  EXPECT_EQ(readText(home.path() + "/out/ZELK.app/Contents/MacOS/zelk"), "#!/bin/sh\necho one\n");
  EXPECT_EQ(readText(home.path() + "/out/ZELK.app/Contents/Frameworks/Current/Resources/icon.txt"),
            "icon one");
}

// The bundle's folder first, each folder's entries in name order right after it; the same
// tree makes the same bytes, whatever the files' times.
TEST_F(PackerTest, SortedAndRepeatable) {
  const std::string first = home.path() + "/first.zip", second = home.path() + "/second.zip";
  ASSERT_TRUE(PackBundle(bundle + "/", first));
  const std::vector<std::string> want = {
      "ZELK.app/",
      "ZELK.app/Contents/",
      "ZELK.app/Contents/Frameworks/",
      "ZELK.app/Contents/Frameworks/A/",
      "ZELK.app/Contents/Frameworks/A/Resources",
      "ZELK.app/Contents/Frameworks/A/lib.txt",
      "ZELK.app/Contents/Frameworks/Current",
      "ZELK.app/Contents/Info.plist",
      "ZELK.app/Contents/MacOS/",
      "ZELK.app/Contents/MacOS/ZELK",
      "ZELK.app/Contents/MacOS/zelk",
      "ZELK.app/Contents/PlugIns/",
      "ZELK.app/Contents/Resources/",
      "ZELK.app/Contents/Resources/icon.txt",
  };
  EXPECT_EQ(entryNames(first), want);

  const fs::path exe = bundle + "/Contents/MacOS/ZELK";
  fs::last_write_time(exe, fs::last_write_time(exe) - std::chrono::hours(50));
  ASSERT_TRUE(PackBundle(bundle, second));
  EXPECT_EQ(readText(first), readText(second));
  EXPECT_FALSE(readText(first).empty());
}

// What has no place in a package stops it, and nothing is left at the package's path.
TEST_F(PackerTest, RefusesWhatIsNeitherFileFolderNorLink) {
  const std::string fifo = bundle + "/Contents/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto r = PackBundle(bundle, home.path() + "/ZELK.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), fifo + ": не файл, не папка и не ссылка");
  EXPECT_FALSE(testing::exists(home.path() + "/ZELK.zip"));
}

// The packer as `ninja package` runs it: the package's path and its offer printed, the offer
// also in its file, each figure that of the file itself.
TEST_F(PackerTest, ToolPrintsTheOfferOfThePackage) {
  const std::string zip = home.path() + "/ZELK-4.5.6.zip", offer = home.path() + "/ZELK-4.5.6.json";
  auto run = RunProcess(nullptr, {.argv = {kPacker, bundle, zip, offer}});
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(run->Ok()) << run->Describe() << ": " << run->err;

  const std::string bytes = readText(zip);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  const std::string sha = HexEncode(std::string_view(reinterpret_cast<char*>(md), sizeof md));

  const std::string line = readText(offer);
  EXPECT_EQ(run->out, zip + "\n" + line);
  auto parsed = ParseJson(line);
  ASSERT_TRUE(parsed) << line;
  EXPECT_EQ(*parsed, (Json{{"version", "4.5.6"},
                           {"sha256", sha},
                           {"size", static_cast<int64_t>(fs::file_size(zip))}}));
  EXPECT_EQ(line.back(), '\n');
  EXPECT_TRUE(unzip(zip, home.path() + "/out"));
  EXPECT_EQ(treeOf(home.path() + "/out"), treeOf(home.path() + "/build"));
}

TEST_F(PackerTest, ToolRefusesABundleWithoutVersion) {
  writeText(bundle + "/Contents/Info.plist", "<plist></plist>\n");
  const std::string zip = home.path() + "/ZELK.zip", offer = home.path() + "/ZELK.json";
  auto run = RunProcess(nullptr, {.argv = {kPacker, bundle, zip, offer}});
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->err, "packer: " + bundle + ": в Contents/Info.plist нет версии\n");
  EXPECT_FALSE(testing::exists(zip));
  EXPECT_FALSE(testing::exists(offer));

  auto usage = RunProcess(nullptr, {.argv = {kPacker, bundle}});
  ASSERT_TRUE(usage) << usage.error().Text();
  EXPECT_EQ(usage->exitCode, 2);
}

}  // namespace
}  // namespace zelk

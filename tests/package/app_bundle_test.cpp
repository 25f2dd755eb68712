// ZELK.app as this build assembles it: Info.plist as the system's own reader takes it, with
// the version the installer reads by its expression equal to the program's, and the
// executable in its place, a working copy of the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "base/version.h"
#include "platform/process.h"
#include "temp_home.h"
#include "test_files.h"
#include "update/setup.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

constexpr char kBundle[] = ZELK_BUILD_DIR "/ZELK.app";

// Info.plist as JSON, read by the platform's property-list reader (plutil on a Mac, Python's
// plistlib elsewhere), which refuses what launchd and the Finder would.
Json readPlist(const std::string& path) {
#ifdef __APPLE__
  std::vector<std::string> argv = {"/usr/bin/plutil", "-convert", "json", "-o", "-", path};
#else
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import json, plistlib, sys\n"
                                   "with open(sys.argv[1], 'rb') as f:\n"
                                   "  print(json.dumps(plistlib.load(f)))\n",
                                   path};
#endif
  auto r = RunProcess(nullptr, {.argv = argv});
  EXPECT_TRUE(r) << r.error().Text();
  if (!r) return {};
  EXPECT_TRUE(r->Ok()) << r->Describe() << ": " << r->err;
  auto parsed = ParseJson(r->out);
  EXPECT_TRUE(parsed) << r->out;
  return parsed ? *parsed : Json();
}

TEST(AppBundle, InfoPlist) {
  EXPECT_EQ(bundleVersion(kBundle), version);

  const Json plist = readPlist(std::string(kBundle) + "/Contents/Info.plist");
  ASSERT_TRUE(plist.is_object()) << plist.dump();
  const struct {
    const char* key;
    Json want;
  } exact[] = {
      {"CFBundleExecutable", "ZELK"},  {"CFBundleName", "ZELK"},
      {"CFBundlePackageType", "APPL"}, {"CFBundleShortVersionString", version},
      {"CFBundleVersion", version},    {"LSMinimumSystemVersion", ZELK_DEPLOYMENT_TARGET},
      {"LSUIElement", true},
  };
  for (const auto& c : exact) EXPECT_EQ(plist.value(c.key, Json()), c.want) << c.key;

  // Reverse DNS: at least two dot-separated labels of letters, digits and hyphens.
  const std::string id = plist.value("CFBundleIdentifier", "");
  EXPECT_TRUE(!id.empty() && id.find('.') != std::string::npos &&
              id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-.") == std::string::npos)
      << id;
  // macOS shows these texts when it asks the person; without one it refuses outright.
  for (const char* key : {"NSAppleEventsUsageDescription", "NSCameraUsageDescription",
                          "NSMicrophoneUsageDescription"}) {
    const Json text = plist.value(key, Json());
    EXPECT_TRUE(text.is_string() && text.get<std::string>().size() > 20) << key;
  }
}

TEST(AppBundle, ExecutableIsTheProgram) {
  testing::TempHome home;
  const std::string exe = std::string(kBundle) + "/Contents/MacOS/ZELK";
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0) << exe;
  EXPECT_EQ(st.st_mode & 0111, 0111);
  auto r = RunProcess(nullptr, {.argv = {exe, "-h"}, .combineOutput = true});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Ok()) << r->Describe();
  EXPECT_NE(r->combined.find("-headless"), std::string::npos) << r->combined;

  std::vector<std::string> contents;
  for (const auto& e : fs::directory_iterator(std::string(kBundle) + "/Contents")) {
    contents.push_back(e.path().filename());
  }
  std::sort(contents.begin(), contents.end());
#ifdef __APPLE__
  // The copied libraries and the signature besides; install names make the executable differ.
  std::erase(contents, "Frameworks");
  std::erase(contents, "_CodeSignature");
#else
  EXPECT_EQ(testing::readText(exe), testing::readText(ZELK_BINARY));
#endif
  EXPECT_EQ(contents, (std::vector<std::string>{"Info.plist", "MacOS"}));
}

}  // namespace
}  // namespace zelk

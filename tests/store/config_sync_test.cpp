// What a save flushes to disk. This program stands in for fsync: every call is noted by the
// path of its descriptor and then passed on, so the flushes themselves are seen, not guessed.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_paths.h"
#include "store/config.h"
#include "temp_home.h"

namespace {

std::mutex syncedMu;
std::vector<std::string> synced;  // guarded by syncedMu

std::string pathOf(int fd) {
  char buf[PATH_MAX] = {};
#if defined(__APPLE__)
  if (::fcntl(fd, F_GETPATH, buf) == -1) return "";
  return buf;
#else
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
#endif
}

std::vector<std::string> takeSynced() {
  std::lock_guard l(syncedMu);
  return std::exchange(synced, {});
}

}  // namespace

extern "C" int fsync(int fd) {
  {
    std::lock_guard l(syncedMu);
    synced.push_back(pathOf(fd));
  }
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace zelk {
namespace {

using testing::TempHome;

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ConfigSyncTest, FirstSaveFlushesTheParentOfEveryFolderItMade) {
  TempHome home;
  // HOME has neither ".config" nor the data directory yet.
  const std::string top = std::filesystem::canonical(home.path()).string();
  const std::string config = top + "/.config";
  const std::string data = config + "/ZELK";
  ASSERT_EQ(std::filesystem::weakly_canonical(dataDir()).string(), data);
  Loaded l = LoadConfig("");
  ASSERT_FALSE(l.error);
  (void)takeSynced();
  ASSERT_TRUE(l.config->Save());
  std::vector<std::string> first = takeSynced();
  EXPECT_TRUE(has(first, top)) << "the entry of .config";
  EXPECT_TRUE(has(first, config)) << "the entry of ZELK";
  EXPECT_TRUE(has(first, data)) << "the rename";
  EXPECT_TRUE(has(first, data + "/config.json.tmp")) << "the content, before the rename";

  // A later save makes no folder: only the file and its own folder are flushed.
  ASSERT_TRUE(l.config->Save());
  std::vector<std::string> later = takeSynced();
  EXPECT_FALSE(has(later, top));
  EXPECT_FALSE(has(later, config));
  EXPECT_TRUE(has(later, data));
}

}  // namespace
}  // namespace zelk

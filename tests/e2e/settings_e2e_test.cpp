// The real binary started over a settings file it cannot read: one line on standard error,
// and the file is still there afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link_support.h"
#include "platform/app_paths.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

using testing::readText;
using testing::TempHome;

// Runs `zelk args` in this HOME until its run loop reports its first state, then interrupts
// it; answers its standard error. The child's goes to a file: ours points there while it is
// spawned.
std::string stderrOfOneStart(const std::string& home, const std::vector<std::string>& args) {
  const std::string errPath = home + "/err.txt";
  int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int ours = ::dup(STDERR_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  testing::Agent agent(home, args);
  ::dup2(ours, STDERR_FILENO);
  ::close(ours);
  ::close(errFd);
  // The first state line means start-up is over and the interrupt is handled.
  EXPECT_TRUE(agent.WaitLine("состояние:", 10s));
  EXPECT_EQ(agent.Interrupt(), 0);
  return readText(errPath);
}

TEST(SettingsE2E, AnUnreadableFileIsReportedOnceAndNotSavedOver) {
  const std::string kept = R"({"server":"https://mine.example","token":"dG9r","pc_id":"pc-7"})";
  struct Case {
    const char* name;
    bool stopsRoot;  // permission bits do not stop root
    void (*make)(const std::string& path, const std::string& text);
  } cases[] = {
      {"no read permission", false,
       [](const std::string& p, const std::string& text) {
         testing::spit(p, text);
         ::chmod(p.c_str(), 0000);
       }},
      {"a link to itself", true,
       [](const std::string& p, const std::string&) { std::filesystem::create_symlink(p, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.stopsRoot && ::geteuid() == 0) continue;
    TempHome home;
    const std::string path = dataDir() + "/config.json";
    std::filesystem::create_directories(dataDir());
    c.make(path, kept);
    const std::optional<Error> unread = LoadConfig("").error;
    ASSERT_TRUE(unread);

    std::string err = stderrOfOneStart(
        home.path(), {"-headless", "-access", "on", "-server", "http://127.0.0.1:9"});
    EXPECT_EQ(err, "настройки: " + unread->Text() + "\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path))) {
      EXPECT_EQ(std::filesystem::read_symlink(path, ec), path) << ec.message();
    } else {
      ::chmod(path.c_str(), 0600);
      EXPECT_EQ(readText(path), kept);
    }
  }
}

}  // namespace
}  // namespace zelk

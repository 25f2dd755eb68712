// What `zelk` does on Linux with and without a graphical session: headless it maps nothing
// of the icon application even with a display at hand; without -headless and without a
// session, or without zelk-tray beside it, it says so and how to run headless.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "link_support.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// The child's standard error and exit status; it must end within the wait.
struct Ended {
  std::string err;
  int status = -1;
};
Ended runToEnd(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
  int e[2];
  EXPECT_EQ(::pipe(e), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(e[1], 2);
    ::close(e[0]);
    ::close(e[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(e[1]);
  Ended out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(e[0], buf, sizeof buf)) > 0) out.err.append(buf, static_cast<size_t>(n));
  ::close(e[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(DesktopStartLinux, HeadlessWithADisplayMapsNoToolkit) {
  testing::TempHome home;
  testing::Agent agent(home.path(), {"-headless", "-server", "http://127.0.0.1:9/"},
                       {"DISPLAY=:1", "WAYLAND_DISPLAY=wayland-0"});
  ASSERT_TRUE(agent.WaitLine("состояние:", 10s));
  std::string maps = testing::readText("/proc/" + std::to_string(agent.pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* lib : {"libgtk", "libgdk", "libglib", "libgio", "libdbusmenu", "gnustep"}) {
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  }
  EXPECT_EQ(agent.Interrupt(), 0);
}

TEST(DesktopStartLinux, WithoutASessionOrWithoutTheIconProgramItSaysHowToRunHeadless) {
  testing::TempHome home;
  const std::string homeEnv = "HOME=" + home.path();
  Ended bare = runToEnd(ZELK_BINARY, {"-server", "http://127.0.0.1:9/"}, {homeEnv});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err,
            "ZELK: для значка нужен графический сеанс (DISPLAY или WAYLAND_DISPLAY); без него "
            "запустите zelk -headless\n");

  // A zelk alone in its folder, in a session: no zelk-tray beside it.
  std::string lone = home.path() + "/bin/zelk";
  std::filesystem::create_directories(home.path() + "/bin");
  std::filesystem::copy_file(ZELK_BINARY, lone);
  Ended alone = runToEnd(lone, {"--tray"}, {homeEnv, "DISPLAY=:1"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "ZELK: значок не запустился: " + home.path() +
                           "/bin/zelk-tray: No such file or directory; без значка запустите "
                           "zelk -headless\n");
}

}  // namespace
}  // namespace zelk

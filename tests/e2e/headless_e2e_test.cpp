// The real binary in headless mode: settings written at start, exit status 0 on Ctrl-C,
// usage errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/app_paths.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
using namespace std::chrono_literals;

namespace {

using testing::modeOf;
using testing::readText;
using testing::TempHome;

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child spawn(const std::vector<std::string>& args) {
  int o[2], e[2];
  EXPECT_EQ(pipe(o), 0);
  EXPECT_EQ(pipe(e), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]), close(e[0]), close(o[1]), close(e[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZELK_BINARY));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZELK_BINARY, argv.data());
    _exit(127);
  }
  close(o[1]);
  close(e[1]);
  return {pid, o[0], e[0]};
}

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

int waitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HeadlessE2E, WritesSettingsAndEndsWithZeroOnInterrupt) {
  TempHome home;
  // A panel address nobody listens on: the agent stays unpaired and keeps retrying.
  Child c = spawn({"-headless", "-server", "http://127.0.0.1:9/"});
  std::string cfgPath = dataDir() + "/config.json";
  // The first state line means the run loop (and its interrupt handling) is up.
  std::string out;
  char buf[4096];
  while (out.find("состояние:") == std::string::npos) {
    ssize_t n = read(c.out, buf, sizeof buf);
    ASSERT_GT(n, 0) << out;
    out.append(buf, static_cast<size_t>(n));
  }
  kill(c.pid, SIGINT);
  out += drain(c.out);
  drain(c.err);
  EXPECT_EQ(waitExit(c.pid), 0);
  EXPECT_EQ(modeOf(dataDir()), 0700);
  EXPECT_EQ(modeOf(cfgPath), 0600);
  EXPECT_EQ(readText(cfgPath), "{\n  \"server\": \"http://127.0.0.1:9\",\n  \"access\": false\n}");
  EXPECT_NE(out.find("состояние: Не подключено к панели"), std::string::npos) << out;
}

TEST(HeadlessE2E, UsageErrorsExitTwoAndHelpExitsZero) {
  TempHome home;
  Child bad = spawn({"-no-such-option"});
  drain(bad.out);
  std::string err = drain(bad.err);
  EXPECT_EQ(waitExit(bad.pid), 2);
  EXPECT_NE(err.find("-no-such-option"), std::string::npos);
  EXPECT_NE(err.find("-headless"), std::string::npos);
  Child help = spawn({"-help"});
  drain(help.out);
  EXPECT_NE(drain(help.err).find("-server string"), std::string::npos);
  EXPECT_EQ(waitExit(help.pid), 0);
}

}  // namespace
}  // namespace zelk

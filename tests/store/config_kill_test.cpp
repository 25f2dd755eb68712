// The settings file survives a save cut short: a child saves config.json over and over with
// two tokens in turn and is killed with SIGKILL in the middle; each time the file still parses
// and holds one of the two tokens, never the half-written side file. The child is forked
// without exec from this single-threaded process and runs nothing but the saves.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {
namespace {

using testing::readText;
using testing::TempHome;

constexpr int kRounds = 200;
constexpr int kMaxSaves = 4;      // a round kills the child after 1..kMaxSaves saves have begun
constexpr int kMaxYields = 2000;  // then after up to this many yields of the processor

// Runs in the forked child: alternates the tokens, writing one byte to `ready` as each save
// begins, until killed. Never returns.
[[noreturn]] void saveForever(const std::string& path, const std::string (&tokens)[2], int ready) {
  Config c(path);
  for (unsigned i = 0;; i++) {
    c.SetToken(tokens[i % 2]);
    if (::write(ready, "s", 1) != 1) ::_exit(2);
    if (!c.Save()) ::_exit(3);
  }
}

TEST(ConfigKillTest, FileParsesAfterEverySigkill) {
  TempHome home;
  const std::string path = home.path() + "/config.json";
  // Sizes far apart and over a page, so a file cut mid-write cannot pass for either.
  const std::string tokens[2] = {std::string(20000, 'a'), std::string(45000, 'b')};
  {
    Config first(path);
    first.SetToken(tokens[0]);
    ASSERT_TRUE(first.Save());
  }
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> saves(1, kMaxSaves);
  std::uniform_int_distribution<int> yields(0, kMaxYields);
  for (int round = 0; round < kRounds; round++) {
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFd[0]);
      saveForever(path, tokens, pipeFd[1]);
    }
    ::close(pipeFd[1]);
    // Kill once the n-th save has begun, a random stretch of work later: anywhere from
    // encoding to the rename.
    int n = saves(rng);
    char byte;
    for (int i = 0; i < n; i++) ASSERT_EQ(::read(pipeFd[0], &byte, 1), 1) << "round " << round;
    for (int i = yields(rng); i > 0; i--) ::sched_yield();
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipeFd[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": child ended with " << status;

    Loaded l = LoadConfig(path);
    ASSERT_FALSE(l.error) << "round " << round << ": " << l.error->Text() << "\n"
                          << readText(path).substr(0, 200);
    std::string token = l.config->Token();
    ASSERT_TRUE(token == tokens[0] || token == tokens[1])
        << "round " << round << ": token of " << token.size() << " bytes";
  }
}

}  // namespace
}  // namespace zelk

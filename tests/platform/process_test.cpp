#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/scoped_fd.h"
#include "scoped_env.h"
#include "shell_commands.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

ProcessSpec sh(const std::string& script) { return ProcessSpec{{"/bin/sh", "-c", script}}; }

TEST(ProcessTest, CollectsOutputApartAndCombined) {
  auto r = RunProcess(nullptr, sh("printf out; printf err >&2"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_TRUE(r->Ok());

  ProcessSpec both = sh("printf a; printf b >&2; printf c");
  both.combineOutput = true;
  r = RunProcess(nullptr, both);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->combined, "abc");  // one pipe: exactly the order written
  EXPECT_EQ(r->out, "");
}

TEST(ProcessTest, ArgumentsAreNeverInterpreted) {
  auto r = RunProcess(nullptr, ProcessSpec{{"/bin/echo", "$(id)", "a;b", "*", "`x`"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(id) a;b * `x`\n");
}

TEST(ProcessTest, FeedsStandardInput) {
  std::string big(3 << 20, 'x');  // larger than a pipe's buffer
  for (size_t i = 0; i < big.size(); i += 97) big[i] = char('a' + i % 26);
  ProcessSpec call{{"/bin/cat"}};
  call.input = big;
  auto r = RunProcess(nullptr, call);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, big);

  // A child that never reads its input must not take us down with SIGPIPE, which a Mac
  // gives the whole process: this thread, which leaves it unblocked, could take it.
  ProcessSpec deaf = sh("exit 0");
  deaf.input = big;
  std::thread([&] { r = RunProcess(nullptr, deaf); }).join();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Ok());

  // Without input the child reads an empty stream rather than ours.
  r = RunProcess(nullptr, ProcessSpec{{"/bin/cat"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
}

TEST(ProcessTest, OwnEnvironment) {
  ProcessSpec call{{"/usr/bin/env"}};
  call.env = std::vector<std::string>{"A=1", "B=two words"};
  auto r = RunProcess(nullptr, call);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "A=1\nB=two words\n");
}

TEST(ProcessTest, EnvironWithKeepsTheLastValue) {
  testing::ScopedEnv vars;
  vars.Set("LANG", "C");
  vars.Set("ZELK_KEEP", "yes");
  auto env = EnvironWith({"LANG=en_US.UTF-8", "LC_CTYPE=UTF-8"});
  int lang = 0;
  bool keep = false;
  for (const auto& e : env) {
    if (e.starts_with("LANG=")) {
      lang++;
      EXPECT_EQ(e, "LANG=en_US.UTF-8");
    }
    keep = keep || e == "ZELK_KEEP=yes";
  }
  EXPECT_EQ(lang, 1);
  EXPECT_TRUE(keep);

  // A name to unset leaves no entry at all.
  vars.Set("ZELK_DROP", "x");
  env = EnvironWith({"LANG=en_US.UTF-8"}, {"ZELK_DROP"});
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string& e) { return e.starts_with("ZELK_DROP="); }),
            0);
  EXPECT_NE(std::find(env.begin(), env.end(), "ZELK_KEEP=yes"), env.end());
}

TEST(ProcessTest, ExitStatusAndStartFailure) {
  auto r = RunProcess(nullptr, sh("exit 3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->Describe(), "exit status 3");

  r = RunProcess(nullptr, ProcessSpec{{"/nonexistent/tool", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "fork/exec /nonexistent/tool: No such file or directory");
}

TEST(ProcessTest, ContextEndKillsTheWholeGroup) {
  auto ctx = Context::WithCancel(Context::Background());
  std::thread stop([&] {
    std::this_thread::sleep_for(200ms);
    ctx->Cancel();
  });
  auto start = Clock::now();
  // The background sleep keeps the pipe open: only a group kill ends the wait.
  auto r = RunProcess(ctx, sh("sleep 30 & sleep 30"));
  stop.join();
  ASSERT_TRUE(r);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(r->killed);
  EXPECT_FALSE(r->Ok());
  EXPECT_EQ(r->Describe(), "signal: killed");

  auto deadline = Context::WithTimeout(Context::Background(), 150ms);
  r = RunProcess(deadline, sh("sleep 30"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->killed);

  // Already ended: nothing is started.
  r = RunProcess(ctx, sh("echo never"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(errCanceled));
}

TEST(ProcessTest, WorkingFolder) {
  testing::TempHome home;
  ProcessSpec call{{"/bin/pwd"}};
  call.dir = home.path();
  auto r = RunProcess(nullptr, call);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, home.path() + "\n");

  call.dir = home.path() + "/gone";
  r = RunProcess(nullptr, call);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "fork/exec /bin/pwd: No such file or directory");
}

// Descriptors of ours without close-on-exec (a socket, a pipe) stay ours: the child holds
// exactly its standard three, whichever of them are pipes.
TEST(ProcessTest, OnlyStandardDescriptorsReachTheChild) {
  int pair[2], pipeFds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(pipe(pipeFds), 0);
  ScopedFd a(pair[0]), b(pair[1]), c(pipeFds[0]), d(pipeFds[1]);
  for (const bool input : {false, true}) {
    for (const bool combine : {false, true}) {
      ProcessSpec call = sh(testing::kListDescriptors);
      if (input) call.input = "x";
      call.combineOutput = combine;
      auto r = RunProcess(nullptr, call);
      ASSERT_TRUE(r);
      EXPECT_EQ(combine ? r->combined : r->out, "0\n1\n2\n") << input << combine;
    }
  }
}

// A detached child leads a session of its own and shares none of our descriptors, the
// standard three included.
TEST(ProcessTest, StartDetached) {
  if (access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc";
  testing::TempHome home;
  const std::string out = home.path() + "/out";
  auto pid = StartDetached(
      {"/bin/sh", "-c",
       "o=$(readlink /proc/$$/fd/1); exec > \"$0.tmp\"; "
       "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done; "
       "echo \"$o\"; readlink /proc/$$/fd/0 /proc/$$/fd/2; cut -d' ' -f6 /proc/$$/stat; "
       "mv \"$0.tmp\" \"$0\"; exit 7",
       out});
  ASSERT_TRUE(pid.has_value()) << pid.error().Text();
  EXPECT_EQ(WaitExit(*pid), 7);
  // The descriptors, where 0-2 led, and the session's number.
  EXPECT_EQ(testing::readText(out),
            "0\n1\n2\n/dev/null\n/dev/null\n/dev/null\n" + std::to_string(*pid) + "\n");
  EXPECT_FALSE(StartDetached({"/nonexistent/zelk"}).has_value());
}

// Our ignored and blocked signals stay ours: the child starts with defaults.
TEST(ProcessTest, SignalsStartAtTheirDefaults) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ign, &old);
  sigset_t usr2, oldMask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &oldMask);
  auto r = RunProcess(nullptr, sh("grep SigBlk /proc/self/status; kill -USR1 $$; echo alive"));
  auto blocked = RunProcess(nullptr, sh("kill -USR2 $$; echo alive"));
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->termSignal, SIGUSR1) << r->out;
  EXPECT_EQ(r->out.find("alive"), std::string::npos);
  if (access("/proc/self/status", R_OK) == 0) {
    EXPECT_EQ(r->out, "SigBlk:\t0000000000000000\n");
  }
  // Where no /proc shows the mask, the signal we block ends the child all the same.
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->termSignal, SIGUSR2) << blocked->out;
}

TEST(ProcessTest, OutputCapKeepsTheFirstBytesAndDrains) {
  for (const bool combine : {false, true}) {
    ProcessSpec call = sh("head -c 3145728 /dev/zero | tr '\\0' a; printf bb >&2");
    call.outputCap = 1 << 20;
    call.combineOutput = combine;
    auto r = RunProcess(nullptr, call);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Ok());
    EXPECT_TRUE(r->truncated);
    EXPECT_FALSE(r->failure);
    if (combine) {
      EXPECT_EQ(r->combined, std::string(1 << 20, 'a'));
    } else {
      EXPECT_EQ(r->out, std::string(1 << 20, 'a'));
      EXPECT_EQ(r->err, "bb");
    }
  }
  auto small = RunProcess(nullptr, sh("printf 12345"));
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->truncated);
}

// After the kill, output held open by a process that left the group is given up once the
// grace has passed, with what had arrived.
TEST(ProcessTest, KillGraceGivesUpEscapedOutput) {
  auto ctx = Context::WithTimeout(Context::Background(), 300ms);
  ProcessSpec call = sh(std::string(testing::kOwnSession) + " sleep 30 & echo $!");
  call.killGrace = 300ms;
  auto start = Clock::now();
  auto r = RunProcess(ctx, call);
  auto took = Clock::now() - start;
  ASSERT_TRUE(r);
  if (!r->out.empty()) ::kill(std::stoi(r->out), SIGKILL);
  EXPECT_TRUE(r->killed);
  ASSERT_TRUE(r->failure);
  EXPECT_EQ(r->failure->Text(), "вывод команды не закрыт");
  EXPECT_FALSE(r->out.empty());
  EXPECT_EQ(r->exitCode, 0);  // the shell itself had exited
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace zelk

// The command runner with real shells and real process groups.
#include "ops/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/scoped_fd.h"
#include "ops/files.h"
#include "ops_fixture.h"
#include "platform/paths.h"
#include "scoped_env.h"
#include "shell_commands.h"
#include "test_files.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::writeText;

using Runner = testing::TempHomeTest;

// Goes through run, so the shell, folder and time limit of a case are taken from its JSON; tests
// that cancel pass their own context in place of the background one.
Result<RunResult> runArgs(const Json& args, ContextPtr ctx = Context::Background()) {
  return run(ctx, args);
}

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// True when the process is gone or only a zombie waiting for its reaper.
bool deadOrZombie(pid_t pid) {
#if defined(__APPLE__)
  kinfo_proc info{};
  size_t len = sizeof info;
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  if (::sysctl(mib, 4, &info, &len, nullptr, 0) != 0 || len == 0) return true;
  return info.kp_proc.p_stat == SZOMB;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
#endif
}

// Waits up to `limit` for a file to hold a line; its text or "".
std::string waitForFile(const std::string& path, Duration limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    // Reopened on each pass because the file may not exist yet. The shell creates it empty before
    // echo writes, so an empty line also means keep waiting.
    std::ifstream in(path);
    std::string line;
    if (std::getline(in, line) && !line.empty()) return line;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

TEST_F(Runner, ExitCodeAndShape) {
  auto r = runArgs({{"command", "exit 3"}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Code, 3);
  Json j = toJson(*r);
  EXPECT_EQ(j["code"], 3);
  EXPECT_EQ(j["stdout"], "");
  EXPECT_EQ(j["stderr"], "");
  EXPECT_TRUE(j.contains("ms"));
  // These two keys are absent rather than false; TimeLimit and CapsOutputAndKeepsDraining see them
  // as true.
  EXPECT_FALSE(j.contains("truncated"));
  EXPECT_FALSE(j.contains("timed_out"));

  // "$$" is the shell itself, so it dies without an exit code, yet what it wrote before that must
  // still arrive on the right stream.
  auto both = runArgs({{"command", "echo out; echo err >&2; kill -9 $$"}, {"shell", "sh"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Stdout, "out\n");
  EXPECT_EQ(both->Stderr, "err\n");
  EXPECT_EQ(both->Code, -1);  // ended by a signal
}

TEST_F(Runner, ShellTable) {
  struct {
    const char* shell;
    const char* command;
    const char* want;
  } cases[] = {
      {"sh", "echo $0", "/bin/sh\n"},
      {"bash", "echo $0; shopt -q login_shell && echo login", "/bin/bash\nlogin\n"},
      {"zsh", "echo $ZSH_NAME; [[ -o login ]] && echo login", "zsh\nlogin\n"},
      {"", "echo $ZSH_NAME; [[ -o login ]] && echo login", "zsh\nlogin\n"},
      {"fish", "echo $ZSH_NAME", "zsh\n"},
      {"SH", "echo $ZSH_NAME", "zsh\n"},
  };
  const bool haveZsh = access("/bin/zsh", X_OK) == 0;
  for (const auto& c : cases) {
    const std::string shell = c.shell;
    // Only rows that resolve to zsh take this branch: the empty name, "zsh", and the unknown
    // "fish" and "SH", since names are matched by exact case. Their own command and expected text
    // don't apply here.
    if (!haveZsh && shell != "sh" && shell != "bash") {
      // The default falls back to a bash login shell.
      auto r =
          runArgs({{"command", "echo $0; shopt -q login_shell && echo login"}, {"shell", c.shell}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Stdout, "/bin/bash\nlogin\n") << shell;
      continue;
    }
    auto r = runArgs({{"command", c.command}, {"shell", c.shell}});
    ASSERT_TRUE(r) << c.shell;
    EXPECT_EQ(r->Stdout, c.want) << "shell " << c.shell << ", stderr " << r->Stderr;
  }
}

TEST_F(Runner, WorkingFolderAndEnvironment) {
  mkdir(H("Projects").c_str(), 0755);
  writeText(H("file"), "x");
  {
    testing::ScopedEnv lang("LANG", "C");
    auto home = runArgs({{"command", "pwd; echo $LANG; env | grep -c '^LANG='"}, {"shell", "sh"}});
    ASSERT_TRUE(home);
    EXPECT_EQ(home->Stdout, home_.path() + "\nru_RU.UTF-8\n1\n");
    auto proj = runArgs({{"command", "pwd"}, {"cwd", " ~/Projects/ "}, {"shell", "sh"}});
    ASSERT_TRUE(proj);
    EXPECT_EQ(proj->Stdout, H("Projects") + "\n");
  }

  for (const char* bad : {"~/file", "~/missing"}) {
    auto r = runArgs({{"command", "pwd"}, {"cwd", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "каталога " + expandPath(bad) + " нет");
  }
  // Standard input is the null device: a reader ends at once.
  auto in = runArgs({{"command", "cat; echo end"}, {"shell", "sh"}, {"timeout", 5}});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Stdout, "end\n");
  EXPECT_FALSE(in->TimedOut);
}

TEST_F(Runner, RefusesEmptyCommands) {
  // A missing command, a blank one and a number in place of a string all get the same refusal.
  for (const Json& args :
       {Json::object(), Json{{"command", ""}}, Json{{"command", " \t\n"}}, Json{{"command", 5}}}) {
    auto r = runArgs(args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error().Text(), "пустая команда");
  }
}

TEST_F(Runner, StartFailureIsAnError) {
  // Calls runCommand directly because run refuses a missing folder before it starts anything. The
  // failure here comes from the start itself and must name the shell.
  auto r = runCommand(Context::Background(), "sh", "true", H("gone"), 5s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("/bin/sh"), std::string::npos) << r.error().Text();
}

TEST_F(Runner, TimeLimit) {
  auto t0 = Clock::now();
  // The sleep outlasts the 2 s bound below, so passing means the command was stopped, not that it
  // finished. Output written before the stop is kept.
  auto r = runArgs({{"command", "echo started; sleep 5"}, {"timeout", 0.5}, {"shell", "sh"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->TimedOut);
  EXPECT_EQ(r->Code, -1);
  EXPECT_EQ(r->Stdout, "started\n");
  EXPECT_LT(secondsSince(t0), 2.0);
  EXPECT_GE(r->MS, 450);
  EXPECT_EQ(toJson(*r)["timed_out"], true);

  // Zero, negative and unreadable limits mean the default, not "no time at all".
  for (const Json& limit : {Json(0), Json(-3), Json("1"), Json(nullptr)}) {
    // The short sleep gives a limit wrongly taken as zero time to strike before "ok" is printed.
    auto q = runArgs({{"command", "sleep 0.05; echo ok"}, {"timeout", limit}, {"shell", "sh"}});
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->TimedOut) << limit.dump();
    EXPECT_EQ(q->Stdout, "ok\n") << limit.dump();
  }
}

TEST_F(Runner, CapsOutputAndKeepsDraining) {
  auto t0 = Clock::now();
  // Each stream gets 3 MiB and keeps the first 1 MiB. If reading stopped at the cap, the writers
  // would block on a full pipe until the 20 s limit; exit code 0 shows they finished. The closing
  // "done" falls past the cap, so stderr is all "b".
  auto r = runArgs({{"command",
                     "head -c 3145728 /dev/zero | tr '\\0' a; head -c 3145728 /dev/zero | tr "
                     "'\\0' b >&2; echo done >&2"},
                    {"shell", "sh"},
                    {"timeout", 20}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, 0);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_TRUE(r->Truncated);
  EXPECT_EQ(r->Stdout, std::string(1048576, 'a'));
  EXPECT_EQ(r->Stderr, std::string(1048576, 'b'));
  EXPECT_LT(secondsSince(t0), 10.0);
  EXPECT_EQ(toJson(*r)["truncated"], true);
}

TEST_F(Runner, NonUtf8OutputBecomesQuestionMarks) {
  // Six invalid bytes, a space, then three more: each unbroken run gives one question mark, not
  // one per byte.
  auto r = runArgs(
      {{"command", "printf '\\317\\360\\350\\342\\345\\362 \\354\\350\\360\\n'"}, {"shell", "sh"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Stdout, "? ?\n");
}

TEST_F(Runner, IgnoredSigpipeDoesNotReachTheCommand) {
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, so without a reset in the runner this setting
  // would pass on to yes, which should end by SIGPIPE once head has left.
  sigaction(SIGPIPE, &ign, &old);
  auto r = runArgs({{"command", "yes | head -n 2"}, {"shell", "sh"}, {"timeout", 5}});
  // Restored before the assertions, since a failed ASSERT returns at once and would leave the
  // signal ignored for later tests.
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_EQ(r->Stdout, "y\ny\n");
}

TEST_F(Runner, WaitsForOutputHeldByTheGroup) {
  auto t0 = Clock::now();
  // The shell exits immediately, but the background sleep inherited its stdout. The answer comes
  // only when that last holder closes the pipe, after about 0.4 s, and keeps the shell's exit
  // code.
  auto r = runArgs({{"command", "sleep 0.4 & echo first"}, {"shell", "sh"}, {"timeout", 10}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_EQ(r->Code, 0);
  EXPECT_EQ(r->Stdout, "first\n");
  EXPECT_GE(secondsSince(t0), 0.35);
}

TEST_F(Runner, CancellationKillsTheWholeGroup) {
  auto ctx = Context::WithCancel(Context::Background());
  const std::string pidFile = H("grandchild.pid");
  Result<RunResult> r = Fail("not run");
  std::thread t([&] {
    r = runArgs({{"command", "sleep 30 & echo $! > " + pidFile + "; wait"}, {"shell", "sh"}}, ctx);
  });
  // Cancelling only after the pid is written ensures that there is a grandchild to kill.
  std::string pidText = waitForFile(pidFile, 5s);
  ASSERT_FALSE(pidText.empty());
  const pid_t grandchild = std::stoi(pidText);
  auto t0 = Clock::now();
  ctx->Cancel();
  t.join();
  ASSERT_TRUE(r);
  // Cancellation is reported in the same way as an expired limit.
  EXPECT_TRUE(r->TimedOut);
  EXPECT_EQ(r->Code, -1);
  EXPECT_LT(secondsSince(t0), 1.5);
  auto until = Clock::now() + 2s;
  while (!deadOrZombie(grandchild) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(deadOrZombie(grandchild)) << "grandchild " << grandchild << " survived";
}

// A process that left the group and keeps the output open must not hold the answer past
// the time limit (or the end of the context) by more than the grace period.
TEST_F(Runner, DetachedProcessHoldingOutput) {
  for (const bool cancel : {false, true}) {
    const std::string pidFile = H(cancel ? "d2.pid" : "d1.pid");
    auto ctx = Context::WithCancel(Context::Background());
    Json args{{"command", "echo before; " + std::string(testing::kOwnSession) +
                              " sleep 30 & echo $! > " + pidFile},
              {"shell", "sh"},
              {"timeout", cancel ? 60 : 0.5}};
    Result<RunResult> r = Fail("not run");
    auto t0 = Clock::now();
    std::thread t([&] { r = runArgs(args, ctx); });
    std::string pidText = waitForFile(pidFile, 5s);
    if (cancel) {
      std::this_thread::sleep_for(200ms);
      ctx->Cancel();
    }
    t.join();
    const double took = secondsSince(t0);
    if (!pidText.empty()) ::kill(std::stoi(pidText), SIGKILL);
    ASSERT_TRUE(r) << cancel;
    EXPECT_TRUE(r->TimedOut) << cancel;
    EXPECT_EQ(r->Code, -1) << cancel;
    EXPECT_EQ(r->Stdout, "before\n") << cancel;
    // Far short of the 30 s the detached process holds the output, with room for a loaded
    // machine.
    EXPECT_LT(took, 15.0) << cancel;
    EXPECT_GE(took, (cancel ? 0.2 : 0.5) + 1.9) << cancel;
  }
}

// A socket of ours without close-on-exec (the panel connection, say) must not reach the
// command: only its standard descriptors do.
TEST_F(Runner, OnlyStandardDescriptorsReachTheCommand) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ScopedFd a(pair[0]), b(pair[1]);
  auto r = runArgs({{"command", testing::kListDescriptors}, {"shell", "sh"}, {"timeout", 10}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Stdout, "0\n1\n2\n");
}

TEST_F(Runner, RunsSideBySide) {
  auto t0 = Clock::now();
  std::vector<std::thread> ts;
  // Sized before the threads start, so each writes to its own element and nothing is reallocated
  // under them.
  std::vector<Result<RunResult>> rs(4, Fail("not run"));
  for (int i = 0; i < 4; i++) {
    ts.emplace_back([&, i] {
      rs[i] = runArgs({{"command", "sleep 0.3; echo " + std::to_string(i)}, {"shell", "sh"}});
    });
  }
  for (auto& t : ts) t.join();
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(rs[i]);
    EXPECT_EQ(rs[i]->Stdout, std::to_string(i) + "\n");
  }
  // Run one after another, the four sleeps would need at least 1.2 s.
  EXPECT_LT(secondsSince(t0), 1.0);
}

TEST(RunParts, ExitCode) {
  struct {
    int exitCode, termSignal;
    std::optional<Error> failure;
    int want;
  } cases[] = {
      {0, 0, std::nullopt, 0},
      {3, 0, std::nullopt, 3},
      {255, 0, std::nullopt, 255},
      {-1, SIGKILL, std::nullopt, -1},
      {0, 0, Error("вывод команды не закрыт"), -1},
      {-1, 0, Error("wait: No child processes"), -1},
  };
  // A failure outweighs a clean exit: code 0 with output that was never closed still gives -1.
  for (const auto& c : cases) {
    ProcessResult r;
    r.exitCode = c.exitCode;
    r.termSignal = c.termSignal;
    r.failure = c.failure;
    EXPECT_EQ(exitCode(r), c.want) << c.exitCode << " " << c.termSignal;
  }
}

}  // namespace
}  // namespace zelk

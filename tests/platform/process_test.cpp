#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

namespace zelk {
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

  // A child that never reads its input must not take us down with SIGPIPE.
  ProcessSpec deaf{{"/bin/true"}};
  deaf.input = big;
  r = RunProcess(nullptr, deaf);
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
  setenv("LANG", "C", 1);
  setenv("ZELK_KEEP", "yes", 1);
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

}  // namespace
}  // namespace zelk

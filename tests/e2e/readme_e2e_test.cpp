// The curl lines of the READMEs, read from the files themselves and run as printed (under
// bash, with $TOKEN set as the demo's TOKEN= line sets it) against a panel with a real
// headless agent linked: each is answered "ok", the computer's replies included. Only the
// panel's port and the documented placeholder of a pairing code are put in.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "devpanel/panel.h"
#include "link_support.h"
#include "net/transport.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

constexpr char kPrintedPanel[] = "127.0.0.1:8787";
constexpr char kPrintedCode[] = "ABCD-EFGH";  // "a code of /dev/pcs"

struct Command {
  std::string readme;
  std::string prelude;  // the block's variables set before it (H=(...))
  std::string line;     // continuation lines joined
};

// The commands of the indented code blocks of `readme` that call the panel with curl.
std::vector<Command> panelCommands(const std::string& readme) {
  std::vector<Command> out;
  std::istringstream in(testing::readText(std::string(ZELK_SOURCE_DIR) + "/" + readme));
  std::string prelude, logical;
  static const std::regex assignment(R"(^[A-Za-z_]+=\(.*)");
  for (std::string raw; std::getline(in, raw);) {
    if (!raw.starts_with("    ")) {
      prelude.clear();  // a block ends, and its variables with it
      continue;
    }
    logical += raw.substr(raw.find_first_not_of(' '));
    if (logical.ends_with('\\')) {
      logical.pop_back();
      continue;
    }
    if (std::regex_match(logical, assignment)) {
      prelude += logical + "\n";
    } else if (logical.starts_with("curl ") && logical.find(kPrintedPanel) != std::string::npos) {
      out.push_back({readme, prelude, logical});
    }
    logical.clear();
  }
  return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

struct ShellRun {
  int status = -1;  // the exit status; -1 when ended by a signal
  std::string out;
};

// Runs `script` under bash in a process group of its own and collects its standard output.
// With `until`, the group is ended once the output holds that text (for a stream that does
// not end by itself).
ShellRun runShell(const std::string& script, const std::string& until = "") {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  ShellRun r;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool ended = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      ADD_FAILURE() << "no end within a minute: " << script;
      kill(-pid, SIGKILL);
      break;
    }
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
    if (!until.empty() && !ended && r.out.find(until) != std::string::npos) {
      kill(-pid, SIGTERM);
      ended = true;
    }
  }
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Readme, EveryCurlLineRunsAsPrinted) {
  testing::TempHome home;
  devpanel::Options opt;
  opt.autoConfirm = true;
  opt.pcName = "";
  auto started = devpanel::Panel::Start(opt);
  ASSERT_TRUE(started) << started.error().Text();
  devpanel::Panel& panel = **started;
  const std::string panelAddress = panel.Url().substr(std::string("http://").size());
  testing::Agent agent(home.path(), {"-headless", "-server", panel.Url(), "-access", "on"});
  ASSERT_TRUE(agent.WaitLine("состояние: Доступ агентам включён", 60s));
  auto transport = NewTransport(false);

  // A code waiting for confirmation, as a person finds one in /dev/pcs.
  auto pendingCode = [&]() -> std::string {
    HttpRequest start;
    start.method = "POST";
    start.url = panel.Url() + "/api/pcs/pair/start";
    start.body = "{}";
    auto r = HttpDo(*transport, Context::Background(), start, 10s);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? Json::parse(r->body, nullptr, false).value("code", "") : "";
  };
  // What unlinks or cuts the computer's connection: the next line waits for its new one.
  const std::set<std::string> endsTheLink = {"/dev/close", "/dev/revoke", "/dev/drop"};
  static const std::regex pathOf(std::string(R"(127\.0\.0\.1:8787(/[a-z/]*))"));

  for (const char* readme : {"README.md", "tools/devpanel/README.md"}) {
    const auto commands = panelCommands(readme);
    EXPECT_FALSE(commands.empty()) << readme;
    for (const auto& c : commands) {
      SCOPED_TRACE(c.readme + ": " + c.line);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(c.line, m, pathOf));
      const std::string path = m[1];
      auto linked = panel.WaitHello("", 60s);
      ASSERT_TRUE(linked);

      std::string line = replaceAll(c.line, kPrintedPanel, panelAddress);
      if (line.find(kPrintedCode) != std::string::npos) {
        line = replaceAll(line, kPrintedCode, pendingCode());
      }
      const bool stream = line.find(" -N ") != std::string::npos;
      const std::string firstEvent = "event: state\ndata: {\"ok\":true";
      ShellRun r = runShell("TOKEN=" + panel.OperatorToken() + "\n" + c.prelude + line,
                            stream ? firstEvent : "");
      if (stream) {
        EXPECT_NE(r.out.find(firstEvent), std::string::npos) << r.out;
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.out;
      Json answer = Json::parse(r.out, nullptr, false);
      ASSERT_TRUE(answer.is_object()) << r.out;
      EXPECT_EQ(answer.value("ok", false), true) << r.out;
      if (answer.contains("reply")) {
        EXPECT_EQ(answer["reply"].value("ok", false), true) << r.out;
      }
      if (endsTheLink.contains(path)) {
        EXPECT_TRUE(panel.WaitDisconnected(*linked, 30s));
      }
    }
  }
  EXPECT_EQ(agent.Interrupt(), 0);
}

}  // namespace
}  // namespace zelk

// The curl lines of the READMEs, read from the files themselves and run as printed (under
// bash, with $TOKEN set as the demo's TOKEN= line sets it) against a panel with a real
// headless agent linked: each is answered "ok", the computer's replies included. Only the
// panel's port and the documented placeholder of a pairing code are put in.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <set>

#include "devpanel.h"
#include "group_process.h"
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
  std::optional<int> status;  // none when it did not end
  std::string out;
};

// Runs `script` under bash and collects its standard output. With `until`, the script is
// ended once its output holds that text (for a stream that does not end by itself).
ShellRun runShell(const std::string& script, const std::string& until = "") {
  testing::GroupProcess sh(script);
  if (!until.empty()) {
    EXPECT_TRUE(sh.WaitOutput(until, 60s)) << sh.Output();
    sh.Signal(SIGTERM);
  }
  ShellRun r;
  r.status = sh.Wait(60s);
  r.out = sh.Output();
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

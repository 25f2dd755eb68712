// The devpanel executable's command line: a complaint names the option it is about, and the
// computers' tokens listed in a file are known from the start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "base/json.h"
#include "net/transport.h"
#include "platform/process.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

const std::string kDevpanel = std::string(ZELK_BUILD_DIR) + "/devpanel";

ProcessResult runDevpanel(std::vector<std::string> args) {
  args.insert(args.begin(), kDevpanel);
  ProcessSpec child;
  child.argv = std::move(args);
  auto r = RunProcess(Context::WithTimeout(Context::Background(), 30s), child);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : ProcessResult{};
}

TEST(DevpanelCommandLine, AComplaintNamesTheOptionAndEndsWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
    bool usage;
  } cases[] = {
      {{"--bogus"}, "devpanel: неизвестный параметр --bogus\n", true},
      {{"--quiet", "8787"}, "devpanel: неизвестный параметр 8787\n", true},
      {{"--auto-confirm", "--port"}, "devpanel: --port: нужно значение\n", true},
      {{"--port", "http"}, "devpanel: --port: нужно целое число от 0 до 65535\n", false},
      {{"--token-file", "/nonexistent/tokens"},
       "devpanel: --token-file: не читается /nonexistent/tokens\n",
       true},
      {{"--operator-token", ""}, "devpanel: --operator-token: нужен непустой секрет\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessResult r = runDevpanel(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with(c.complaint)) << r.err;
    EXPECT_EQ(r.err.find("usage: devpanel") != std::string::npos, c.usage) << r.err;
    EXPECT_EQ(r.out, "");
  }
  ProcessResult help = runDevpanel({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.err.starts_with("usage: devpanel")) << help.err;
  EXPECT_NE(help.err.find("--token-file PATH"), std::string::npos) << help.err;
}

// The panel as a process, its standard output read line by line; stopped by SIGINT.
class PanelProcess {
 public:
  explicit PanelProcess(const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(kDevpanel.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kDevpanel.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~PanelProcess() {
    kill(pid_, SIGINT);
    int st = 0;
    waitpid(pid_, &st, 0);
    fclose(out_);
  }
  // The next line, without its end; "" at the end of the output.
  std::string Line() {
    char buf[512];
    if (!fgets(buf, sizeof buf, out_)) return "";
    std::string l = buf;
    if (l.ends_with('\n')) l.pop_back();
    return l;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(DevpanelCommandLine, ATokenFileMakesItsComputersKnownAtStart) {
  testing::TempHome home;
  const std::string file = home.path() + "/tokens";
  testing::writeText(file, "tok-one Рабочий ПК\r\n\ntok-two\n");
  PanelProcess panel({"--quiet", "--operator-token", "s3cret", "--token-file", file});
  const std::string first = panel.Line();
  ASSERT_TRUE(first.starts_with("devpanel: http://127.0.0.1:")) << first;
  const std::string url = first.substr(std::string("devpanel: ").size());

  auto t = NewTransport(false);
  HttpRequest pcs;
  pcs.url = url + "/dev/pcs";
  pcs.headers = {{"Authorization", "Bearer s3cret"}};
  auto listed = HttpDo(*t, Context::Background(), pcs, 10s);
  ASSERT_TRUE(listed) << listed.error().Text();
  Json body = Json::parse(listed->body, nullptr, false);
  ASSERT_TRUE(body.contains("pcs")) << listed->body;
  std::vector<std::pair<std::string, std::string>> known;
  for (const auto& p : body["pcs"]) known.emplace_back(p["token"], p["name"]);
  EXPECT_EQ(known, (std::vector<std::pair<std::string, std::string>>{{"tok-one", "Рабочий ПК"},
                                                                     {"tok-two", ""}}));

  // A listed token opens the link without pairing; another is refused.
  auto link = [&](const std::string& token) {
    return WsDial(*t, Context::Background(), "ws" + url.substr(4) + "/ws/pc",
                  {{"Authorization", "Bearer " + token}}, 10s);
  };
  EXPECT_TRUE(link("tok-two").has_value());
  EXPECT_FALSE(link("tok-three").has_value());
}

}  // namespace
}  // namespace zelk

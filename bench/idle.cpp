// The footprint of an idle agent: the real `zelk -headless` in a temporary HOME, linked to
// the development panel in this process on 127.0.0.1, left alone once welcomed. Its VmRSS,
// VmHWM, thread count and CPU share over 10 s, beside those of a `sleep` started the same
// way. The goal for the agent: VmRSS at most 8 MB and under 0.1 % of one CPU. "private" is
// RssAnon, the part not made of pages of the program's and the libraries' files.
//
//   build/bench/bench_idle [seconds [zelk binary]]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devpanel.h"
#include "proc_status.h"
#include "temp_home.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, or -1
};

Child spawn(std::vector<std::string> args, bool readOutput) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipeFds[2] = {-1, -1};
  if (readOutput) {
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  Child c;
  int rc = posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (readOutput) {
    close(pipeFds[1]);
    c.out = pipeFds[0];
  }
  if (rc != 0) c.pid = -1;
  return c;
}

// Reads the child's output until a line holds `text`; false when the output ends first.
bool waitForLine(int fd, const std::string& text) {
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find(text) != std::string::npos) return true;
  }
}

struct Sample : zelk::testing::ProcStatus {
  long ticks = 0;  // user and system time so far, in clock ticks
};

Sample sample(pid_t pid) {
  Sample s{zelk::testing::procStatus(pid)};
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
  std::istringstream in(all.substr(all.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14 || i == 15) s.ticks += std::stol(field);
  }
  return s;
}

// One process's line: its memory at the end, its CPU share between the two samples.
void report(const char* name, const Sample& a, const Sample& b, double seconds, const char* goal) {
  const double cpu = 100.0 * static_cast<double>(b.ticks - a.ticks) /
                     static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  std::printf(
      "IDLE %-6s VmRSS %5.1f MB (private %4.1f MB)  VmHWM %5.1f MB  threads %2ld  CPU %.3f %% over "
      "%.0f s%s\n",
      name, b.rssKB / 1024.0, b.anonKB / 1024.0, b.hwmKB / 1024.0, b.threads, cpu, seconds, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string binary = argc > 2 ? argv[2] : ZELK_BINARY;
  zelk::testing::TempHome home;
  auto started = devpanel::Panel::Start();
  if (!started) {
    std::fprintf(stderr, "bench_idle: %s\n", started.error().Text().c_str());
    return 1;
  }
  auto& panel = **started;
  const std::string token = "idle-token";
  panel.AddToken(token);

  Child agent = spawn({binary, "-headless", "-server", panel.Url(), "-token", token}, true);
  Child sleeper = spawn({"/bin/sleep", std::to_string(seconds + 30)}, false);
  if (agent.pid < 0 || sleeper.pid < 0) {
    std::fprintf(stderr, "bench_idle: cannot start the processes\n");
    return 1;
  }
  // Welcomed: the state line after the welcome ("Доступ агентам выключен").
  if (!panel.WaitHello(token, 20s) || !waitForLine(agent.out, "состояние: Доступ агентам")) {
    std::fprintf(stderr, "bench_idle: the agent did not link\n");
    kill(agent.pid, SIGKILL);
    kill(sleeper.pid, SIGKILL);
    return 1;
  }
  const Sample a0 = sample(agent.pid), s0 = sample(sleeper.pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Sample a1 = sample(agent.pid), s1 = sample(sleeper.pid);
  report("zelk", a0, a1, seconds, "   goal VmRSS <= 8 MB, CPU < 0.1 %");
  report("sleep", s0, s1, seconds, "");
  if (s1.rssKB > 0) {
    std::printf("RATIO VmRSS zelk / sleep = %.2f\n",
                static_cast<double>(a1.rssKB) / static_cast<double>(s1.rssKB));
  }

  kill(agent.pid, SIGINT);
  kill(sleeper.pid, SIGKILL);
  int st = 0;
  waitpid(agent.pid, &st, 0);
  waitpid(sleeper.pid, &st, 0);
  panel.Stop();
  return 0;
}

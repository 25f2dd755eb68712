// The footprint of an idle agent: the real `zelk -headless` in a temporary HOME, linked to
// the development panel in this process on 127.0.0.1, left alone once welcomed. Two agents at
// once: one over plain HTTP (ws), one over HTTPS (wss), as a real panel is, verifying the
// panel's certificate against the system's trust store with that certificate added. Their
// VmRSS, VmHWM, thread count and CPU share over 10 s, beside those of a `sleep` started the
// same way. The goal for each agent: VmRSS at most 8 MB and under 0.1 % of one CPU.
// "private" is RssAnon, the part not made of pages of the program's and the libraries' files.
// A MAPPED line per agent splits its VmRSS by what the pages belong to (smaps: the file's
// name, [heap], [stack], or "anon" for other anonymous mappings), largest first.
//
//   build/bench/bench_idle [seconds [zelk binary]]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devpanel.h"
#include "proc_status.h"
#include "scoped_env.h"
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
      "IDLE %-8s VmRSS %5.1f MB (private %4.1f MB)  VmHWM %5.1f MB  threads %2ld  CPU %.3f %% over "
      "%.0f s%s\n",
      name, b.rssKB / 1024.0, b.anonKB / 1024.0, b.hwmKB / 1024.0, b.threads, cpu, seconds, goal);
}

// The resident kilobytes of `pid` by what its mappings map, from /proc/<pid>/smaps.
std::map<std::string, long> residentByMapping(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> kb;
  std::string line, owner;
  while (std::getline(smaps, line)) {
    std::istringstream in(line);
    std::string first, perms, offset, dev, inode, path;
    in >> first;
    if (first == "Rss:") {
      long n = 0;
      in >> n;
      kb[owner] += n;
    } else if (first.find('-') != std::string::npos && first.back() != ':') {
      in >> perms >> offset >> dev >> inode >> path;
      owner = path.empty() ? "anon" : path.substr(path.rfind('/') + 1);
    }
  }
  return kb;
}

// One agent's MAPPED line: what holds at least 0.1 MB of it, the rest summed.
void reportMapped(const char* name, pid_t pid) {
  std::vector<std::pair<long, std::string>> parts;
  for (const auto& [owner, kb] : residentByMapping(pid)) parts.emplace_back(kb, owner);
  std::sort(parts.rbegin(), parts.rend());
  std::string text;
  long rest = 0;
  for (const auto& [kb, owner] : parts) {
    if (kb < 100) {
      rest += kb;
      continue;
    }
    char part[96];
    std::snprintf(part, sizeof part, "  %s %.1f", owner.c_str(), kb / 1024.0);
    text += part;
  }
  std::printf("MAPPED %-8s%s  other %.1f (MB)\n", name, text.c_str(), rest / 1024.0);
}

// An agent in a HOME of its own, linked to a development panel of its own.
struct Linked {
  std::unique_ptr<zelk::testing::TempHome> home;
  std::unique_ptr<devpanel::Panel> panel;
  Child agent;
};

// The system's trust store with `pem` added, as a file in `dir`.
std::string trustWith(const std::string& dir, const std::string& pem) {
  std::ifstream system(X509_get_default_cert_file());
  std::string all((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
  const std::string path = dir + "/trust.pem";
  std::ofstream(path) << all << "\n" << pem;
  return path;
}

// Starts a panel (over HTTPS when asked) and an agent linked to it, welcomed; or fails. Over
// HTTPS the agent verifies the panel as it would a real one, against the system's trust store,
// given with the panel's certificate added through the environment it starts with.
zelk::Result<Linked> link(bool https, const std::string& binary) {
  auto home = std::make_unique<zelk::testing::TempHome>();
  auto started = devpanel::Panel::Start(devpanel::Options{.https = https});
  if (!started) return zelk::Fail(started.error());
  Linked l{std::move(home), std::move(*started), {}};
  const std::string token = https ? "idle-wss" : "idle-ws";
  l.panel->AddToken(token);
  {
    zelk::testing::ScopedEnv trust;
    if (https) trust.Set("SSL_CERT_FILE", trustWith(l.home->path(), l.panel->CertPem()));
    l.agent = spawn({binary, "-headless", "-server", l.panel->Url(), "-token", token}, true);
  }
  if (l.agent.pid < 0) return zelk::Fail("cannot start the agent");
  // Welcomed: the state line after the welcome ("Доступ агентам выключен").
  if (!l.panel->WaitHello(token, 20s) || !waitForLine(l.agent.out, "состояние: Доступ агентам")) {
    kill(l.agent.pid, SIGKILL);
    waitpid(l.agent.pid, nullptr, 0);
    return zelk::Fail(std::string("the agent did not link over ") + (https ? "wss" : "ws"));
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string binary = argc > 2 ? argv[2] : ZELK_BINARY;
  auto ws = link(false, binary);
  if (!ws) {
    std::fprintf(stderr, "bench_idle: %s\n", ws.error().Text().c_str());
    return 1;
  }
  auto wss = link(true, binary);
  if (!wss) {
    std::fprintf(stderr, "bench_idle: %s\n", wss.error().Text().c_str());
    kill(ws->agent.pid, SIGKILL);
    return 1;
  }
  Child sleeper = spawn({"/bin/sleep", std::to_string(seconds + 30)}, false);
  if (sleeper.pid < 0) {
    std::fprintf(stderr, "bench_idle: cannot start sleep\n");
    return 1;
  }
  const pid_t agents[] = {ws->agent.pid, wss->agent.pid};
  const char* names[] = {"zelk/ws", "zelk/wss"};
  Sample before[2], after[2];
  for (int i = 0; i < 2; i++) before[i] = sample(agents[i]);
  const Sample s0 = sample(sleeper.pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (int i = 0; i < 2; i++) after[i] = sample(agents[i]);
  const Sample s1 = sample(sleeper.pid);
  for (int i = 0; i < 2; i++) {
    report(names[i], before[i], after[i], seconds, "   goal VmRSS <= 8 MB, CPU < 0.1 %");
  }
  report("sleep", s0, s1, seconds, "");
  for (int i = 0; i < 2; i++) reportMapped(names[i], agents[i]);
  for (int i = 0; i < 2; i++) {
    if (s1.rssKB > 0) {
      std::printf("RATIO VmRSS %s / sleep = %.2f\n", names[i],
                  static_cast<double>(after[i].rssKB) / static_cast<double>(s1.rssKB));
    }
  }

  kill(sleeper.pid, SIGKILL);
  for (pid_t pid : agents) kill(pid, SIGINT);
  for (pid_t pid : agents) waitpid(pid, nullptr, 0);
  waitpid(sleeper.pid, nullptr, 0);
  ws->panel->Stop();
  wss->panel->Stop();
  return 0;
}

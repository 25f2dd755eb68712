#include "sway.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace zelk::testing {

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kReadyLimitMs = 30000;

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

bool Sway::Available() { return FindProgram("sway") && FindProgram("setpriv"); }

Result<std::unique_ptr<Sway>> Sway::Start(const Options& o) {
  auto sway = FindProgram("sway"), setpriv = FindProgram("setpriv");
  if (!sway || !setpriv) return Fail("sway или setpriv не установлены");
  std::unique_ptr<Sway> s(new Sway);
  char tmpl[] = "/tmp/zelk-sway-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return Fail(SysError("mkdtemp", tmpl, errno));
  s->dir_ = tmpl;
  chmod(s->dir_.c_str(), 0755);
  s->runtime_ = s->dir_ + "/run";
  const std::string home = s->dir_ + "/home", fifo = s->dir_ + "/ready";
  const std::string config = s->dir_ + "/config", log = s->dir_ + "/log";
  mkdir(s->runtime_.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  if (mkfifo(fifo.c_str(), 0600) != 0) return Fail(SysError("mkfifo", fifo, errno));
  // sway refuses to run as root: a test run by root starts it as nobody, any other as itself.
  const bool root = geteuid() == 0;
  for (const std::string& p : {s->runtime_, home, fifo}) {
    if (root && chown(p.c_str(), kNobody, kNobody) != 0) return Fail(SysError("chown", p, errno));
  }
  {
    std::ofstream f(config);
    f << "output HEADLESS-1 resolution " << o.width << "x" << o.height << " position 0 0 scale "
      << o.scale << "\n"
      << "default_border none\n"
      << "default_floating_border none\n"
      << "focus_follows_mouse no\n"
      // Runs once sway serves clients, with their environment: the event the start waits on.
      << "exec sh -c 'echo \"$WAYLAND_DISPLAY $SWAYSOCK\" > " << fifo << "'\n";
  }

  std::vector<std::string> words;
  if (root) {
    words = {*setpriv, "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
             "--clear-groups"};
  }
  words.insert(words.end(), {"/usr/bin/env", "-i", "HOME=" + home, "XDG_RUNTIME_DIR=" + s->runtime_,
                             "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                             "WLR_RENDERER=pixman", "PATH=/usr/bin:/bin", *sway, "-c", config});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  const int err = posix_spawn(&s->pid_, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return Fail(SysError("spawn", words[0], err));

  // Opened without waiting for the writer; Linux reports no hang-up before a first writer.
  const int ready = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int exited = int(syscall(SYS_pidfd_open, s->pid_, 0));
  std::string line;
  pollfd p[2] = {{ready, POLLIN, 0}, {exited, POLLIN, 0}};
  while (line.find('\n') == std::string::npos) {
    if (poll(p, 2, kReadyLimitMs) <= 0) break;
    if (p[1].revents != 0) break;
    char buf[512];
    const ssize_t n = read(ready, buf, sizeof buf);
    if (n > 0) line.append(buf, size_t(n));
  }
  close(ready);
  if (exited >= 0) close(exited);
  if (line.find('\n') == std::string::npos) {
    return Fail("sway не запустился: " + slurp(log));
  }
  std::istringstream fields(line);
  std::string name;
  fields >> name >> s->ipc_;
  s->socket_ = s->runtime_ + "/" + name;
  return s;
}

Sway::~Sway() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::vector<std::string> Sway::env() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_, "SWAYSOCK=" + ipc_};
}

}  // namespace zelk::testing

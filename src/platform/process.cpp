#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

extern char** environ;

namespace zelk {

namespace {

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A pipe whose both ends are close-on-exec; the child gets its end through dup2.
bool makePipe(Fd& r, Fd& w) {
  int p[2];
#if defined(__linux__)
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(p) != 0) return false;
  ::fcntl(p[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(p[1], F_SETFD, FD_CLOEXEC);
#endif
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Kills the child's group once the context ends, but never after the child was reaped (its
// number could belong to another process by then).
struct Killer {
  std::mutex mu;
  pid_t pid = 0;
  bool reaped = false;
  bool killed = false;

  void Kill() {
    std::lock_guard l(mu);
    if (reaped || killed) return;
    killed = true;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
};

// Blocks SIGPIPE on this thread while we write to the child, so a child that exits without
// reading its input gives EPIPE instead of ending us; a SIGPIPE left pending is drained.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      sigset_t s;
      sigemptyset(&s);
      sigaddset(&s, SIGPIPE);
#if defined(__linux__)
      struct timespec zero = {0, 0};
      sigtimedwait(&s, nullptr, &zero);
#else
      int sig;
      sigwait(&s, &sig);
#endif
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

std::string ProcessResult::Describe() const {
  if (termSignal != 0) {
    if (termSignal == SIGKILL) return "signal: killed";
    const char* name = ::strsignal(termSignal);
    return std::string("signal: ") + (name ? name : std::to_string(termSignal));
  }
  return "exit status " + std::to_string(exitCode);
}

std::vector<std::string> EnvironWith(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  for (char** e = environ; e && *e; e++) all.emplace_back(*e);
  all.insert(all.end(), extra.begin(), extra.end());
  // Keep the last entry of each name, in the order of those last entries.
  std::vector<std::string> out;
  for (size_t i = 0; i < all.size(); i++) {
    std::string name = all[i].substr(0, all[i].find('='));
    bool later = false;
    for (size_t j = i + 1; j < all.size() && !later; j++) {
      later = all[j].substr(0, all[j].find('=')) == name;
    }
    if (!later) out.push_back(all[i]);
  }
  return out;
}

Result<ProcessResult> RunProcess(const ContextPtr& ctx, const ProcessSpec& call) {
  if (call.argv.empty()) return Fail("fork/exec: no program");
  const std::string& path = call.argv[0];
  if (ctx && ctx->Done()) return Fail(*ctx->Err());

  Fd inR, inW, outR, outW, errR, errW;
  if (call.input && !makePipe(inR, inW)) return Fail(SysError("pipe", "", errno));
  if (!makePipe(outR, outW)) return Fail(SysError("pipe", "", errno));
  if (!call.combineOutput && !makePipe(errR, errW)) return Fail(SysError("pipe", "", errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (call.input) {
    posix_spawn_file_actions_adddup2(&fa, inR.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, call.combineOutput ? outW.fd : errW.fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  // Only the three standard descriptors reach the child.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  auto argv = cStrings(call.argv);
  std::vector<char*> envp;
  if (call.env) envp = cStrings(*call.env);

  pid_t pid = 0;
  int rc =
      ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), call.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(SysError("fork/exec", path, rc));

  inR.Close();
  outW.Close();
  errW.Close();

  // Shared: a context may call a watcher it copied just before we unwatch it.
  auto killer = std::make_shared<Killer>();
  killer->pid = pid;
  uint64_t watch = 0;
  if (ctx) watch = ctx->OnDone([killer] { killer->Kill(); });

  ProcessResult res;
  {
    SigpipeGuard guard;
    size_t written = 0;
    if (inW.fd >= 0) {
      ::fcntl(inW.fd, F_SETFL, ::fcntl(inW.fd, F_GETFL) | O_NONBLOCK);
      if (call.input->empty()) inW.Close();
    }
    char buf[65536];
    while (outR.fd >= 0 || errR.fd >= 0) {
      struct pollfd p[3];
      int n = 0, iOut = -1, iErr = -1, iIn = -1;
      if (outR.fd >= 0) p[iOut = n++] = {outR.fd, POLLIN, 0};
      if (errR.fd >= 0) p[iErr = n++] = {errR.fd, POLLIN, 0};
      if (inW.fd >= 0) p[iIn = n++] = {inW.fd, POLLOUT, 0};
      if (::poll(p, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      auto drain = [&](int idx, Fd& fd, std::string* own) {
        if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
        ssize_t got = ::read(fd.fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (got <= 0) {
          fd.Close();
          return;
        }
        if (own) own->append(buf, got);
        res.combined.append(buf, got);
      };
      drain(iOut, outR, call.combineOutput ? nullptr : &res.out);
      drain(iErr, errR, &res.err);
      if (iIn >= 0 && (p[iIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t put = ::write(inW.fd, call.input->data() + written, call.input->size() - written);
        if (put > 0) written += put;
        if ((put < 0 && errno != EINTR && errno != EAGAIN) || written == call.input->size()) {
          inW.Close();
        }
      }
    }
    inW.Close();
  }

  // Wait without reaping first, so the killer never signals a recycled process number.
  siginfo_t info{};
  while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard l(killer->mu);
    killer->reaped = true;
    res.killed = killer->killed;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ctx && watch) ctx->Unwatch(watch);

  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.termSignal = WTERMSIG(status);
  }
  return res;
}

}  // namespace zelk

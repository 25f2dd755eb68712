#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "base/cleanup.h"
#include "base/scoped_fd.h"
#include "base/thread_annotations.h"
#include "platform/capped_buffer.h"
#include "platform/pipe.h"
#include "platform/platform.h"

extern char** environ;

namespace zelk {

namespace {

// The pipes between us and the child: in.write, out.read and err.read are ours; the other
// ends become its 0-2 and are closed here once it has them. Without input there is no `in`,
// with combined output no `err`.
struct Pipes {
  Pipe in, out, err;

  void CloseChildEnds() {
    in.read.reset();
    out.write.reset();
    err.write.reset();
  }
};

Result<Pipes> openPipes(const ProcessSpec& call) {
  Pipes p;
  const std::pair<bool, Pipe*> wanted[] = {
      {call.input.has_value(), &p.in}, {true, &p.out}, {!call.combineOutput, &p.err}};
  for (auto [want, pipe] : wanted) {
    if (!want) continue;
    auto made = MakePipe();
    if (!made) return Fail(made.error());
    *pipe = std::move(*made);
  }
  return p;
}

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

#if !defined(__APPLE__) && \
    !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)))
#define ZELK_SWEEP_DESCRIPTORS 1
// Where the spawn cannot close descriptors in the child, every descriptor of ours from 3 up
// is marked close-on-exec just before it. This loses only to a descriptor another thread
// opens without close-on-exec between the sweep and the spawn.
void markCloseOnExecFrom3() {
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      const int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(d);
    return;
  }
  const long top = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < top; fd++) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}
#endif

// Spawns `argv` with the file actions `fa` (which the caller fills with the child's 0-2 and
// working folder): every signal at its default and none blocked (our own dispositions, an
// ignored SIGPIPE say, must not leak into it), only descriptors 0-2 open, and `flags` for its
// group or session. Errors: "fork/exec <path>: ...".
Result<pid_t> spawnWith(const std::vector<std::string>& argvIn,
                        const std::optional<std::vector<std::string>>& env,
                        posix_spawn_file_actions_t& fa, short flags) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  Cleanup destroyAttr([&] { posix_spawnattr_destroy(&attr); });
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(ZELK_SWEEP_DESCRIPTORS)
  markCloseOnExecFrom3();
#else
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);  // taken only with POSIX_SPAWN_SETPGROUP
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  const std::string& path = argvIn[0];
  auto argv = cStrings(argvIn);
  std::vector<char*> envp;
  if (env) envp = cStrings(*env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), env ? envp.data() : environ);
  if (rc != 0) return Fail(SysError("fork/exec", path, rc));
  return pid;
}

// Starts the child: standard input from its pipe or /dev/null, standard output and error
// into theirs, in `dir`, leading a group of its own (with `ownSession`, a session of its own).
Result<pid_t> spawn(const ProcessSpec& call, const Pipes& p, bool ownSession = false) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  Cleanup destroyActions([&] { posix_spawn_file_actions_destroy(&fa); });
  if (call.input) {
    posix_spawn_file_actions_adddup2(&fa, p.in.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, p.out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, call.combineOutput ? p.out.write.get() : p.err.write.get(),
                                   2);
  if (!call.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, call.dir.c_str());
  return spawnWith(call.argv, call.env, fa,
                   ownSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
}

// Kills the child's group when the context ends, but never once the child has been reaped:
// its number could belong to another process by then. A kill also leaves a byte on the wake
// pipe, so the collector learns of it. Shared with the context's watcher, which may still
// run just after it was unwatched.
class Killer {
 public:
  Killer(pid_t pid, Pipe wake) : pid_(pid), wake_(std::move(wake)) {}

  // SIGKILL to the group and to the child itself (should it have moved to another group),
  // once.
  void Kill() EXCLUDES(mu_) {
    MutexLock l(mu_);
    if (reaped_ || killed_) return;
    killed_ = true;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    (void)HANDLE_EINTR(::write(wake_.write.get(), "k", 1));
  }

  // Called once the child is a zombie, before the wait that frees its number: no kill after
  // this. True when it was killed.
  bool MarkReaped() EXCLUDES(mu_) {
    MutexLock l(mu_);
    reaped_ = true;
    return killed_;
  }

  int wakeFd() const { return wake_.read.get(); }

 private:
  const pid_t pid_;
  const Pipe wake_;
  Mutex mu_;
  bool reaped_ GUARDED_BY(mu_) = false;
  bool killed_ GUARDED_BY(mu_) = false;
};

// Blocks SIGPIPE on this thread while we write to the child, so a child that exits without
// reading its input gives EPIPE instead of ending us; a SIGPIPE left pending is drained. A Mac
// raises a pipe's SIGPIPE for the whole process, where another thread could take it: there
// the pipe raises none (noSigpipe).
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

// Makes a write to `fd` whose reader is gone fail with EPIPE without raising SIGPIPE, where
// the system can say so per descriptor (a Mac).
void noSigpipe(int fd) {
#if defined(F_SETNOSIGPIPE)
  ::fcntl(fd, F_SETNOSIGPIPE, 1);
#else
  (void)fd;
#endif
}

// Feeds the child's input and drains its output pipes until both have closed. After a kill
// with a grace, gives the output up once the grace has passed (a process outside the group
// may hold it open for ever).
class Collector {
 public:
  Collector(const ProcessSpec& call, Pipes& pipes, int wakeFd)
      : call_(call), p_(pipes), wake_(wakeFd), out_(call.outputCap), err_(call.outputCap) {}

  void Run(ProcessResult& res) {
    std::optional<SigpipeGuard> guard;
    if (p_.in.write.valid()) {
      guard.emplace();
      noSigpipe(p_.in.write.get());
      ::fcntl(p_.in.write.get(), F_SETFL, ::fcntl(p_.in.write.get(), F_GETFL) | O_NONBLOCK);
      if (call_.input->empty()) p_.in.write.reset();
    }
    while (p_.out.read.valid() || p_.err.read.valid()) {
      if (!Step(res)) break;
    }
    p_.in.write.reset();
    p_.out.read.reset();
    p_.err.read.reset();
    res.truncated = out_.over() || err_.over();
    (call_.combineOutput ? res.combined : res.out) = out_.Take();
    res.err = err_.Take();
  }

 private:
  // One poll round; false when collecting ends early (res.failure says why).
  bool Step(ProcessResult& res) {
    int timeout = -1;
    if (abandonAt_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*abandonAt_ - Clock::now());
      if (left.count() <= 0) {
        res.failure = Error("вывод команды не закрыт");
        return false;
      }
      timeout = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    pollfd fds[4];
    int n = 0, iOut = -1, iErr = -1, iIn = -1, iWake = -1;
    if (p_.out.read.valid()) fds[iOut = n++] = {p_.out.read.get(), POLLIN, 0};
    if (p_.err.read.valid()) fds[iErr = n++] = {p_.err.read.get(), POLLIN, 0};
    if (p_.in.write.valid()) fds[iIn = n++] = {p_.in.write.get(), POLLOUT, 0};
    if (wake_ >= 0) fds[iWake = n++] = {wake_, POLLIN, 0};
    if (::poll(fds, n, timeout) < 0) {
      if (errno == EINTR) return true;
      res.failure = SysError("poll", "", errno);
      return false;
    }
    if (iWake >= 0 && fds[iWake].revents != 0) {
      wake_ = -1;  // one kill per run: nothing more to hear
      if (call_.killGrace) abandonAt_ = Clock::now() + *call_.killGrace;
    }
    if (iOut >= 0 && fds[iOut].revents != 0) Drain(p_.out.read, out_, res);
    if (iErr >= 0 && fds[iErr].revents != 0) Drain(p_.err.read, err_, res);
    if (iIn >= 0 && fds[iIn].revents != 0) Feed();
    return true;
  }

  // One read; the pipe is closed at its end or on an error.
  void Drain(ScopedFd& fd, CappedBuffer& into, ProcessResult& res) {
    ssize_t got = ::read(fd.get(), buf_.get(), kBuf);
    if (got > 0) {
      into.Write(std::string_view(buf_.get(), size_t(got)));
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got < 0 && !res.failure) res.failure = SysError("read", "", errno);
    fd.reset();
  }

  // One write of what is left of the input; the pipe is closed when all is written or the
  // child stopped reading.
  void Feed() {
    const std::string& input = *call_.input;
    ssize_t put = ::write(p_.in.write.get(), input.data() + written_, input.size() - written_);
    if (put > 0) written_ += size_t(put);
    if ((put < 0 && errno != EINTR && errno != EAGAIN) || written_ == input.size())
      p_.in.write.reset();
  }

  static constexpr size_t kBuf = 64 << 10;

  const ProcessSpec& call_;
  Pipes& p_;
  int wake_;
  CappedBuffer out_, err_;
  std::unique_ptr<char[]> buf_{new char[kBuf]};
  size_t written_ = 0;
  std::optional<Clock::time_point> abandonAt_;
};

// Fills `res` from a wait status.
void setEnd(int status, ProcessResult& res) {
  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.termSignal = WTERMSIG(status);
  }
}

// One read of `fd` into `into`; false at its end or on an error other than EAGAIN.
bool readSome(int fd, CappedBuffer& into) {
  char buf[16 << 10];
  ssize_t got = HANDLE_EINTR(::read(fd, buf, sizeof buf));
  if (got > 0) into.Write(std::string_view(buf, size_t(got)));
  return got > 0 || (got < 0 && errno == EAGAIN);
}

// Waits for the child's end and reaps it. The first wait leaves it a zombie, so its number
// stays ours until the killer has been told; only then is it freed.
void reap(pid_t pid, Killer& killer, ProcessResult& res) {
  siginfo_t info{};
  (void)HANDLE_EINTR(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
  res.killed = killer.MarkReaped();
  int status = 0;
  if (HANDLE_EINTR(::waitpid(pid, &status, 0)) < 0) {
    res.failure = SysError("wait", "", errno);
    return;
  }
  setEnd(status, res);
}

}  // namespace

std::string ProcessResult::Describe() const {
  if (termSignal != 0) {
    if (termSignal == SIGKILL) return "signal: killed";
    const char* name = ::strsignal(termSignal);
    return std::string("signal: ") + (name ? name : std::to_string(termSignal));
  }
  return "exit status " + std::to_string(exitCode);
}

std::vector<std::string> EnvironWith(const std::vector<std::string>& extra,
                                     const std::vector<std::string>& unset) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  auto setFrom = [&](std::string_view name, size_t i) {
    return std::any_of(extra.begin() + i, extra.end(),
                       [&](const std::string& e) { return nameOf(e) == name; });
  };
  auto unsetHere = [&](std::string_view name) {
    return std::find(unset.begin(), unset.end(), name) != unset.end();
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; e++) {
    const std::string_view name = nameOf(*e);
    if (!setFrom(name, 0) && !unsetHere(name)) out.emplace_back(*e);
  }
  for (size_t i = 0; i < extra.size(); i++) {
    if (!setFrom(nameOf(extra[i]), i + 1)) out.push_back(extra[i]);
  }
  return out;
}

Result<pid_t> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("fork/exec: no program");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  Cleanup destroyActions([&] { posix_spawn_file_actions_destroy(&fa); });
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  return spawnWith(argv, std::nullopt, fa, POSIX_SPAWN_SETSID);
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (HANDLE_EINTR(::waitpid(pid, &status, 0)) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<void> RunOpen(const std::vector<std::string>& args) {
  ProcessSpec call{.argv = {platform().open}};
  call.argv.insert(call.argv.end(), args.begin(), args.end());
  auto r = RunProcess(nullptr, call);
  if (!r) return Fail(r.error());
  if (!r->Ok()) return Fail(r->Describe());
  return {};
}

Result<ProcessResult> RunProcess(const ContextPtr& ctx, const ProcessSpec& call) {
  if (call.argv.empty()) return Fail("fork/exec: no program");
  if (ctx && ctx->Done()) return Fail(*ctx->Err());

  auto pipes = openPipes(call);
  if (!pipes) return Fail(pipes.error());
  auto wake = MakePipe();
  if (!wake) return Fail(wake.error());
  auto pid = spawn(call, *pipes);
  if (!pid) return Fail(pid.error());
  pipes->CloseChildEnds();

  auto killer = std::make_shared<Killer>(*pid, std::move(*wake));
  uint64_t watch = 0;
  if (ctx) watch = ctx->OnDone([killer] { killer->Kill(); });

  ProcessResult res;
  Collector(call, *pipes, killer->wakeFd()).Run(res);
  reap(*pid, *killer, res);
  if (ctx && watch) ctx->Unwatch(watch);
  return res;
}

Result<std::optional<ProcessResult>> LaunchProcess(const ProcessSpec& given, Duration settle) {
  if (given.argv.empty()) return Fail("fork/exec: no program");
  ProcessSpec call = given;
  call.input.reset();
  call.combineOutput = true;
  call.dir.clear();
  auto pipes = openPipes(call);
  if (!pipes) return Fail(pipes.error());
  auto pid = spawn(call, *pipes, /*ownSession=*/true);
  if (!pid) return Fail(pid.error());
  pipes->CloseChildEnds();
  ScopedFd out = std::move(pipes->out.read);
  ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) | O_NONBLOCK);

  CappedBuffer collected(call.outputCap);
  const Clock::time_point until = Clock::now() + settle;
  int status = 0;
  // The child's end has no descriptor to wait on here: look at it between short polls.
  while (HANDLE_EINTR(::waitpid(*pid, &status, WNOHANG)) != *pid) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      std::thread([pid = *pid, fd = std::move(out)]() mutable {
        CappedBuffer dropped(0);
        while (fd.valid() && readSome(fd.get(), dropped)) {
          pollfd p{fd.get(), POLLIN, 0};
          (void)::poll(&p, 1, -1);
        }
        (void)HANDLE_EINTR(::waitpid(pid, nullptr, 0));
      }).detach();
      return std::nullopt;
    }
    const int wait = int(std::min<int64_t>(left.count(), 10));
    if (out.valid()) {
      pollfd p{out.get(), POLLIN, 0};
      if (::poll(&p, 1, wait) > 0 && !readSome(out.get(), collected)) out.reset();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }
  // What it wrote before it ended; a process it left behind may hold the pipe open.
  while (out.valid() && readSome(out.get(), collected)) {
    pollfd p{out.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
  }
  ProcessResult res;
  setEnd(status, res);
  res.truncated = collected.over();
  res.combined = collected.Take();
  return res;
}

std::optional<std::string> FindProgram(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    const std::string full = (dir.empty() ? "." : dir) + "/" + std::string(name);
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace zelk

#include "link_support.h"

#include "main/headless.h"
#include "platform/app_paths.h"
#include "platform/pipe.h"
#include "wait_for.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

namespace zelk::testing {

using namespace std::chrono_literals;

std::unique_ptr<App> makeApp(const std::string& server, Timings t, bool access,
                             const std::string& token, bool insecure) {
  Loaded loaded = LoadConfig("");
  loaded.config->SetServer(server);
  loaded.config->SetAccess(access);
  if (!token.empty()) loaded.config->SetToken(token);
  (void)loaded.config->Save();
  return NewApp(std::move(loaded.config), insecure, t);
}

Timings fastTimings() {
  Timings t;
  t.backoffFirst = 50ms;
  t.backoffDoubleBelow = 1500ms;
  t.backoffResetAfter = 1500ms;
  t.handshake = 2s;
  t.writeLimit = 5s;
  t.http = 5s;
  t.pairRetry = 200ms;
  t.claimEvery = 50ms;
  return t;
}

namespace {

template <typename Lines>
std::optional<std::string> waitLineIn(std::mutex& mu, std::condition_variable& cv,
                                      const Lines& lines, const std::string& prefix,
                                      std::chrono::milliseconds timeout, size_t from,
                                      const bool* exited = nullptr) {
  std::unique_lock l(mu);
  // One deadline for the whole wait, so a stream of other lines cannot prolong it.
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (size_t i = from; i < lines.size(); i++) {
      if (lines[i].starts_with(prefix)) return lines[i];
    }
    // Tested after the scan, so a line written just before the end is still found; without it a
    // test would sit out the timeout for a child that is gone.
    if (exited && *exited) return std::nullopt;
    if (cv.wait_until(l, end) == std::cv_status::timeout) {
      // A line may have been added between the timeout and getting the mutex back, so the lines
      // are searched once more.
      for (size_t i = from; i < lines.size(); i++) {
        if (lines[i].starts_with(prefix)) return lines[i];
      }
      return std::nullopt;
    }
  }
}

}  // namespace

Recorder::Recorder(App& app) {
  installPrinters(app, [this](const std::string& line) { add(line); });
}

void Recorder::add(std::string line) {
  {
    std::lock_guard g(mu_);
    lines_.push_back(std::move(line));
  }
  cv_.notify_all();
}

std::vector<std::string> Recorder::Lines() const {
  std::lock_guard g(mu_);
  return lines_;
}

size_t Recorder::Count() const {
  std::lock_guard g(mu_);
  return lines_.size();
}

std::optional<std::string> Recorder::WaitLine(const std::string& prefix,
                                              std::chrono::milliseconds timeout, size_t from) {
  return waitLineIn(mu_, cv_, lines_, prefix, timeout, from);
}

Running::Running(App& app) : ctx_(Context::WithCancel(Context::Background())) {
  thread_ = std::thread([&app, ctx = ctx_] { app.Run(ctx); });
}

Running::~Running() { Stop(); }

void Running::Stop() {
  ctx_->Cancel();
  // The destructor calls Stop again after an explicit one; the thread is then no longer joinable
  // and the join is skipped.
  if (thread_.joinable()) thread_.join();
}

Agent::Agent(const std::string& home, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv, const std::string& program, bool input) {
  auto out = MakePipe();
  if (!out) return;
  std::optional<Pipe> in;
  if (input) {
    auto made = MakePipe();
    if (!made) return;
    in = std::move(*made);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=")) continue;
    std::string_view name = v.substr(0, v.find('='));
    if (name == "http_proxy" || name == "https_proxy" || name == "HTTP_PROXY" ||
        name == "HTTPS_PROXY" || name == "NO_PROXY" || name == "no_proxy") {
      continue;
    }
    bool replaced = false;
    for (const auto& x : extraEnv) {
      if (v.substr(0, v.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1)) {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(v);
  }
  env.push_back("HOME=" + home);
  for (const auto& x : extraEnv) env.push_back(x);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out->write.get(), STDOUT_FILENO);
  if (in) posix_spawn_file_actions_adddup2(&fa, in->read.get(), STDIN_FILENO);
  if (::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argp.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  if (in) inFd_ = in->write.release();
  outFd_ = out->read.release();
  reader_ = std::thread([this] {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(outFd_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, n);
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        {
          std::lock_guard g(mu_);
          lines_.push_back(buf.substr(0, nl));
        }
        buf.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    std::lock_guard g(mu_);
    exited_ = true;
    cv_.notify_all();
  });
}

// The child is ended before the join, since its open output would keep the reader blocked, and
// outFd_ is closed after it because the reader uses it.
Agent::~Agent() {
  CloseInput();
  if (pid_ > 0) Interrupt(5s);
  if (reader_.joinable()) reader_.join();
  if (outFd_ >= 0) ::close(outFd_);
}

std::vector<std::string> Agent::Lines() const {
  std::lock_guard g(mu_);
  return lines_;
}

size_t Agent::Count() const {
  std::lock_guard g(mu_);
  return lines_.size();
}

std::optional<std::string> Agent::WaitLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout, size_t from) {
  return waitLineIn(mu_, cv_, lines_, prefix, timeout, from, &exited_);
}

void Agent::CloseInput() {
  if (inFd_ >= 0) ::close(inFd_);
  inFd_ = -1;
}

// Returns the raw wait status but keeps the exit code, or -1 for a signal, in status_, which a
// later Interrupt returns without signalling. Clearing pid_ matters because the kernel may reuse
// the number of a reaped child.
std::optional<int> Agent::WaitStatus(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  if (!waitFor([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, timeout)) {
    return std::nullopt;
  }
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  pid_ = -1;
  return st;
}

int Agent::Interrupt(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGINT);
  auto end = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
    // SIGKILL cannot be caught, so the blocking waitpid that follows gets its answer and leaves no
    // zombie.
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  return status_;
}

}  // namespace zelk::testing

#include "group_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wait_for.h"

extern char** environ;

namespace zelk::testing {

namespace {

// The complete lines of `text`, without their ends.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

GroupProcess::GroupProcess(const std::string& script, const std::vector<std::string>& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : env) replaced = replaced || nameOf(x) == nameOf(entry);
    if (!replaced) entries.push_back(std::move(entry));
  }
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // A test started in the background may have them ignored, and bash cannot trap a signal
    // ignored at its start.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const char* argv[] = {"bash", "-c", script.c_str(), nullptr};
    ::execve("/bin/bash", const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  ::setpgid(pid_, pid_);  // also here, so a signal sent at once finds the group
  outFd_ = fds[0];
  reader_ = std::thread([this] {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(outFd_, chunk, sizeof chunk);
      if (n <= 0) break;
      std::lock_guard g(mu_);
      out_.append(chunk, static_cast<size_t>(n));
      cv_.notify_all();
    }
    std::lock_guard g(mu_);
    closed_ = true;
    cv_.notify_all();
  });
}

GroupProcess::~GroupProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    if (!status_) ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (outFd_ >= 0) ::close(outFd_);
}

std::optional<std::string> GroupProcess::WaitLine(const std::string& prefix,
                                                  std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock l(mu_);
  std::optional<std::string> found;
  cv_.wait_for(l, timeout, [&] {
    const auto lines = linesOf(out_);
    for (size_t i = from; i < lines.size() && !found; i++)
      if (lines[i].starts_with(prefix)) found = lines[i];
    return found || closed_;
  });
  return found;
}

std::optional<size_t> GroupProcess::IndexOf(const std::string& prefix) const {
  const auto lines = Lines();
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].starts_with(prefix)) return i;
  return std::nullopt;
}

bool GroupProcess::WaitOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] {
    return out_.find(text) != std::string::npos || closed_;
  }) && out_.find(text) != std::string::npos;
}

std::vector<std::string> GroupProcess::Lines() const { return linesOf(Output()); }

std::string GroupProcess::Output() const {
  std::lock_guard g(mu_);
  return out_;
}

void GroupProcess::Signal(int sig) {
  if (pid_ > 0) ::kill(-pid_, sig);
}

std::optional<int> GroupProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!status_) {
    int st = 0;
    if (!waitFor([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, timeout)) {
      return std::nullopt;
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::unique_lock l(mu_);
  if (!cv_.wait_for(l, timeout, [&] { return closed_; })) return std::nullopt;
  return status_;
}

}  // namespace zelk::testing

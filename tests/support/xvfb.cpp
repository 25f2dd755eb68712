#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/scoped_fd.h"
#include "wait_for.h"

extern char** environ;

namespace zelk::testing {
namespace {

// Applies to each wait by itself, so a start with a window manager may take up to about twice as
// long.
constexpr auto kReadyLimit = std::chrono::seconds(30);

// Starts `argv` (found on PATH) with `env` as its environment.
Result<pid_t> spawn(const std::vector<std::string>& argv, char** env) {
  std::vector<char*> args;
  // posix_spawnp does not change the strings; they belong to the caller's vector, which outlives
  // the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env);
  if (err != 0) return Fail(SysError("spawn", argv[0], err));
  return pid;
}

void stop(pid_t& pid) {
  // Must come before kill, where 0 or a negative number would address a whole group of processes.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // An interrupted wait is repeated, so that the child is reaped before its id is forgotten.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

// True once a window manager has set _NET_SUPPORTING_WM_CHECK on the root window.
bool windowManagerAnnounced(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The call also succeeds when the property does not exist, with no items, hence the count.
  bool set = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                &format, &count, &after, &data) == Success &&
             count == 1;
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return set;
}

}  // namespace

Result<std::unique_ptr<Xvfb>> Xvfb::Start(const Options& options) {
  int fds[2];
  // Only the write end goes to the server.
  if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[1], F_SETFD, 0) != 0)
    return Fail(SysError("pipe", "", errno));
  ScopedFd readEnd(fds[0]), writeEnd(fds[1]);

  std::unique_ptr<Xvfb> x(new Xvfb);
  // -displayfd: the server picks a free display and writes its number once it listens.
  std::vector<std::string> argv = {"Xvfb",
                                   "-displayfd",
                                   std::to_string(writeEnd.get()),
                                   "-screen",
                                   "0",
                                   std::to_string(options.width) + "x" +
                                       std::to_string(options.height) + "x" +
                                       std::to_string(options.depth),
                                   "-nolisten",
                                   "tcp"};
  if (!options.resets) argv.push_back("-noreset");
  if (!options.sharedMemory) argv.insert(argv.end(), {"-extension", "MIT-SHM"});
  auto server = spawn(argv, environ);
  if (!server) return Fail(server.error().Wrap("Xvfb: "));
  x->server_ = *server;
  writeEnd.reset();

  std::string number;
  auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{readEnd.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return Fail("Xvfb: не ответил за " + std::to_string(kReadyLimit.count()) + " с");
    char buf[16];
    ssize_t n = read(readEnd.get(), buf, sizeof buf);
    if (n <= 0) return Fail("Xvfb: завершился, не открыв экран");
    number.append(buf, static_cast<size_t>(n));
  }
  number.pop_back();
  x->display_ = ":" + number;
  if (options.windowManager) {
    if (auto wm = x->startWindowManager(); !wm) return Fail(wm.error());
  }
  return x;
}

Result<void> Xvfb::startWindowManager() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env.emplace_back(*e);
  env.push_back(envEntry());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/zelk-openbox-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return Fail(SysError("mkdtemp", dir, errno));
  readyDir_ = dir;
  const std::string ready = readyDir_ + "/ready";
  // Openbox announces itself on the root before it is done starting, and drops what clients
  // asked of it meanwhile; its start-up command runs once it is done.
  auto wm = spawn({"openbox", "--sm-disable", "--startup", "touch " + ready}, envp.data());
  if (!wm) return Fail(wm.error().Wrap("openbox: "));
  windowManager_ = *wm;
  // The file is waited for first; by then the property must be set, so one look is enough.
  if (!waitFor([&] { return ::access(ready.c_str(), F_OK) == 0; }, kReadyLimit) ||
      !windowManagerAnnounced(display_))
    return Fail("openbox: не занял экран");
  return {};
}

Xvfb::~Xvfb() {
  stop(windowManager_);
  stop(server_);
  if (!readyDir_.empty()) {
    // Takes the error in place of an exception, which must not leave a destructor; a folder that
    // cannot be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(readyDir_, ec);
  }
}

}  // namespace zelk::testing

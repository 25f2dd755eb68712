#include "mutter.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "base/files.h"
#include "platform/process.h"
#include "wait_for.h"

extern char** environ;

namespace zelk::testing {
namespace {

constexpr auto kReadyLimit = std::chrono::seconds(60);

// This process's environment with `over` (NAME=value; an empty value unsets NAME).
std::vector<std::string> environWith(const std::vector<std::string>& over) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; e++) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const std::string& entry : over) {
    auto eq = entry.find('=');
    if (eq + 1 == entry.size()) {
      vars.erase(entry.substr(0, eq));
    } else {
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Starts `argv` (found on PATH) with `env`, its output appended to `log`. It is killed should
// this process end first (a crashed test leaves no session behind).
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& log) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return Fail(SysError("open", log, errno));
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(out);
    return Fail(SysError("fork", argv[0], errno));
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out);
  return pid;
}

// Killed outright: mutter may not end on SIGTERM while a remote session holds it, and nothing
// of the session outlives its folder.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

bool alive(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// True when the bus at `address` has every one of `names` owned.
bool namesOwned(const std::string& address, const std::vector<const char*>& names) {
  GError* e = nullptr;
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &e);
  if (c == nullptr) {
    g_error_free(e);
    return false;
  }
  bool all = true;
  for (const char* name : names) {
    GVariant* r = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r != nullptr) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    all = all && owned;
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return all;
}

std::string logTail(const std::string& log) {
  auto read = readFile(log);
  std::string out = read ? *read : "";
  return out.size() > 2000 ? out.substr(out.size() - 2000) : out;
}

}  // namespace

bool Mutter::Installed() {
  for (const char* p : {"mutter", "pipewire", "wireplumber", "dbus-daemon"}) {
    if (!FindProgram(p)) return false;
  }
  return true;
}

Result<std::unique_ptr<Mutter>> Mutter::Start(const Options& o) {
  for (const char* p : {"mutter", "pipewire", "wireplumber", "dbus-daemon"}) {
    if (!FindProgram(p))
      return Fail(std::string("mutter не установлен: нет ") + p + " (scripts/deps)");
  }
  std::unique_ptr<Mutter> m(new Mutter);
  char tmpl[] = "/tmp/zelk-mutter-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return Fail(SysError("mkdtemp", tmpl, errno));
  m->dir_ = tmpl;
  m->runtime_ = m->dir_ + "/run";
  const std::string home = m->dir_ + "/home", log = m->dir_ + "/log";
  mkdir(m->runtime_.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  // Settings from a key file of ours: no animations, so a window is whole once it is drawn.
  std::filesystem::create_directories(home + "/.config/glib-2.0/settings");
  if (auto w = writeFile(home + "/.config/glib-2.0/settings/keyfile",
                         "[org/gnome/desktop/interface]\nenable-animations=false\n", 0600);
      !w) {
    return Fail(w.error());
  }
  const std::string socket = m->runtime_ + "/bus";
  m->bus_ = "unix:path=" + socket;
  const auto env = environWith(
      {"HOME=" + home, "XDG_RUNTIME_DIR=" + m->runtime_, "DBUS_SESSION_BUS_ADDRESS=" + m->bus_,
       "GSETTINGS_BACKEND=keyfile",
       "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=", "PIPEWIRE_REMOTE="});
  auto started = [&](const std::vector<std::string>& argv, pid_t& pid) -> Result<void> {
    auto p = spawn(argv, env, log);
    if (!p) return Fail(p.error());
    pid = *p;
    return {};
  };
  auto ready = [&](const std::function<bool()>& cond, const char* what) -> Result<void> {
    if (waitFor(cond, std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit))) {
      return {};
    }
    return Fail(std::string("безголовый mutter не готов: ") + what + "\n" + logTail(log));
  };
  if (auto r =
          started({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m->bus_},
                  m->dbus_);
      !r) {
    return Fail(r.error());
  }
  if (auto r = ready([&] { return std::filesystem::exists(socket); }, "dbus-daemon"); !r) {
    return Fail(r.error());
  }
  if (auto r = started({"pipewire"}, m->pipewire_); !r) return Fail(r.error());
  if (auto r =
          ready([&] { return std::filesystem::exists(m->runtime_ + "/pipewire-0"); }, "pipewire");
      !r) {
    return Fail(r.error());
  }
  if (auto r = started({"wireplumber"}, m->wireplumber_); !r) return Fail(r.error());
  const std::string monitor = std::to_string(o.width) + "x" + std::to_string(o.height);
  if (auto r =
          started({"mutter", "--headless", "--virtual-monitor", monitor, "--wayland", "--no-x11"},
                  m->mutter_);
      !r) {
    return Fail(r.error());
  }
  if (auto r = ready(
          [&] {
            return !alive(m->mutter_) ||
                   (std::filesystem::exists(m->runtime_ + "/" + m->wayland_) &&
                    namesOwned(m->bus_,
                               {"org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast",
                                "org.gnome.Mutter.DisplayConfig"}));
          },
          "mutter");
      !r) {
    return Fail(r.error());
  }
  if (!alive(m->mutter_)) return Fail("безголовый mutter завершился:\n" + logTail(log));
  return m;
}

Mutter::~Mutter() {
  stop(mutter_);
  stop(wireplumber_);
  stop(pipewire_);
  stop(dbus_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Mutter::KillMutter() {
  stop(mutter_);
  waitFor([&] { return !namesOwned(bus_, {"org.gnome.Mutter.RemoteDesktop"}); });
}

std::vector<std::string> Mutter::env() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + bus_, "XDG_RUNTIME_DIR=" + runtime_,
          "WAYLAND_DISPLAY=" + wayland_, "DISPLAY="};
}

}  // namespace zelk::testing

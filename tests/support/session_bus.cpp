#include "session_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "test_files.h"

extern char** environ;

namespace zelk::testing {
namespace {

// A session bus that anyone of this user may use, with no service folders.
constexpr char kConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

Result<std::unique_ptr<SessionBus>> SessionBus::Start() {
  std::unique_ptr<SessionBus> bus(new SessionBus());
  char tmpl[] = "/tmp/zelk-bus-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return Fail("mkdtemp: " + std::string(std::strerror(errno)));
  bus->dir_ = tmpl;
  std::string config = kConfig;
  config.replace(config.find("@DIR@"), 5, bus->dir_);
  writeText(bus->dir_ + "/bus.conf", config);

  int fds[2];
  if (::pipe(fds) != 0) return Fail("pipe");
  std::string printAddress = "--print-address=" + std::to_string(fds[1]);
  std::string configFile = "--config-file=" + bus->dir_ + "/bus.conf";
  const char* argv[] = {"dbus-daemon", configFile.c_str(), "--nofork", printAddress.c_str(),
                        nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  int spawned =
      ::posix_spawnp(&bus->pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    bus->pid_ = -1;
    return Fail("dbus-daemon: " + std::string(std::strerror(spawned)));
  }
  // The daemon writes its address once it listens.
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (line.empty()) return Fail("dbus-daemon gave no address");
  bus->address_ = line;
  return bus;
}

SessionBus::~SessionBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace zelk::testing

// Every test process that loads GNUstep runs as a child of itself with GNUstep's folders of
// its own. GNUstep reads them once from the environment the process started with: its
// temporary folder (TEMP: message port names, the list of launched applications, each
// under a lock) and its configuration (GNUSTEP_CONFIG_FILE: the user's defaults and library
// folders, otherwise under the real home folder found from the password file). Shared, they
// let parallel tests stall on each other's locks for minutes and write into the real home.
//
// The parent makes the folders, starts the child with them, waits, ends the notification
// daemon (gdnc) the child's GNUstep started there, removes the folders and exits as the
// child did. It runs before main, from the executable's constructors.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelk::testing {
namespace {

constexpr char kMarker[] = "ZELK_GNUSTEP_PRIVATE";

// The system configuration with every user folder moved under `dir`.
std::string privateConfig(const std::string& dir) {
  std::ifstream in("/etc/GNUstep/GNUstep.conf");
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("GNUSTEP_USER_CONFIG_FILE=")) {
      line = "GNUSTEP_USER_CONFIG_FILE=" + dir + "/.GNUstep.conf";
    } else if (line.starts_with("GNUSTEP_USER_DEFAULTS_DIR=")) {
      line = "GNUSTEP_USER_DEFAULTS_DIR=" + dir + "/GNUstep/Defaults";
    } else if (line.starts_with("GNUSTEP_USER_DIR_")) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) line = line.substr(0, eq + 1) + dir + "/" + line.substr(eq + 1);
    }
    out << line << "\n";
  }
  return out.str();
}

// Ends the processes whose environment names `temp` as their TEMP (the gdnc started for
// the child, which detaches from it).
void endDaemonsOf(const std::string& temp) {
  std::string wanted = "TEMP=" + temp;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::ifstream env("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(env, entry, '\0')) {
      if (entry == wanted) {
        kill(pid, SIGTERM);
        break;
      }
    }
  }
  closedir(proc);
}

__attribute__((constructor)) void runWithPrivateGnustep(int, char** argv, char**) {
  if (std::getenv(kMarker) != nullptr) return;
  char tmpl[] = "/tmp/zelk-gnustep-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    std::_Exit(1);
  }
  std::string dir = tmpl, temp = dir + "/tmp", conf = dir + "/GNUstep.conf";
  if (mkdir(temp.c_str(), 0700) != 0) {
    std::perror("mkdir");
    std::_Exit(1);
  }
  std::ofstream(conf) << privateConfig(dir);
  setenv(kMarker, "1", 1);
  setenv("TEMP", temp.c_str(), 1);
  setenv("GNUSTEP_CONFIG_FILE", conf.c_str(), 1);

  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::_Exit(1);
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test runner that kills the parent ends the test
    if (getppid() != parent) std::_Exit(1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::_Exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  endDaemonsOf(temp);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace
}  // namespace zelk::testing

// The application and its watcher for the watchdog tests, as processes of their own in the
// test's HOME (whose settings name the panel and the token):
//   crash_child run STEP ERR END   captures its standard error, records the window step STEP
//                                  ("-": none), starts the watcher, writes ERR to standard
//                                  error and ends: END "segv" by SIGSEGV, "exit" normally
//                                  after clearing the record, "up" by SIGABRT once the window
//                                  is up (record cleared)
//   crash_child log TEXT           captures its standard error and writes TEXT to it
//   crash_child --watch PID        the watcher, as the desktop start-up runs it, with "open"
//                                  at the stand-in
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag/diag.h"
#include "platform/platform.h"
#include "store/config.h"

int main(int argc, char** argv) {
  using namespace zelk;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--watch" && argc > 2) {
    platform().open = std::string(ZELK_STANDIN_DIR) + "/open";
    auto cfg = std::move(LoadConfig("").config);
    auto transport = NewTransport(false);
    watchCrash({*cfg, *transport, std::chrono::seconds(10)}, static_cast<pid_t>(std::atoi(argv[2])),
               {.watchProbe = std::chrono::milliseconds(20)});
    return 0;
  }
  if (mode == "log" && argc > 2) {
    logStderr();
    std::fputs(argv[2], stderr);
    return 0;
  }
  if (mode != "run" || argc < 5) return 2;
  const std::string step = argv[2], err = argv[3], end = argv[4];
  logStderr();
  if (step != "-") windowStep(step);
  startWatch();
  std::fputs(err.c_str(), stderr);
  std::fflush(stderr);
  if (end == "exit") {
    windowStep("");
    return 0;
  }
  if (end == "up") windowStep("");
  // A sanitizer's own handler would turn the signal into an exit of its own.
  const int sig = end == "up" ? SIGABRT : SIGSEGV;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  return 1;
}

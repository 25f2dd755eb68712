// The icon application of a Linux desktop, started by `zelk` in a graphical session (or
// directly): the same options and start-up as the program, then the icon run.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/choose.h"
#include "main/options.h"
#include "main/start.h"
#include "platform/allocator.h"
#include "platform/paths.h"
#include "tray/tray_start_linux.h"

namespace {

// The program beside this one: what the autostart entry starts.
std::string programBeside() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "zelk";
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "zelk";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  tuneAllocator();
  std::vector<std::string> args(argv + 1, argv + argc);
  Parsed parsed = parseOptions(args, "zelk");
  if (parsed.exitCode >= 0) {
    std::fputs(parsed.complaint.c_str(), stderr);
    return parsed.exitCode;
  }
  const options& o = parsed.opts;
  // The crash watcher guards the Mac's panel window, which this desktop does not have.
  if (o.watch > 0) return 0;
  if (!platform().desktopPinned) useDesktop(chooseDesktop());
  std::string complaint;
  std::unique_ptr<App> app = startUp(o, &complaint);
  if (!complaint.empty()) std::fputs(complaint.c_str(), stderr);
  return runTray(*app, {.tray = o.tray,
                        .uninstall = o.uninstall,
                        .updated = o.updated,
                        .executable = programBeside()});
}

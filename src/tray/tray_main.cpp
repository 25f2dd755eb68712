// The icon application of a Linux desktop, started by `zelk` in a graphical session (or
// directly): the same options and start-up as the program, then the icon run.
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/choose.h"
#include "main/options.h"
#include "main/start.h"
#include "main/tray_linux.h"
#include "platform/allocator.h"
#include "tray/tray_start_linux.h"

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
                        .executable = besideSelf("zelk")});
}

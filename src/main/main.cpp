// The program's entry: options, start-up, and the chosen front end.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/choose.h"
#include "main/headless.h"
#include "main/options.h"
#include "main/start.h"
#include "platform/allocator.h"
#if defined(__APPLE__)
#include "ui/start_desktop.h"
#else
#include "main/tray_linux.h"
#endif

int main(int argc, char** argv) {
  using namespace zelk;
  tuneAllocator();
  std::vector<std::string> args(argv + 1, argv + argc);
  Parsed parsed = parseOptions(args, argc > 0 ? argv[0] : "zelk");
  if (parsed.exitCode >= 0) {
    std::fputs(parsed.complaint.c_str(), stderr);
    return parsed.exitCode;
  }
#if !defined(__APPLE__)
  // The icon application is a program of its own; the headless one loads none of it.
  if (!parsed.opts.headless && graphicalSession()) return execTray(argv);
#endif
  // Before any task starts: the backend is read without a lock from then on.
  if (!platform().desktopPinned) useDesktop(chooseDesktop());
  std::string complaint;
  std::unique_ptr<App> app = startUp(parsed.opts, &complaint);
  if (!complaint.empty()) std::fputs(complaint.c_str(), stderr);
  if (parsed.opts.headless) {
    runHeadless(*app);
    return 0;
  }
#if defined(__APPLE__)
  const options& o = parsed.opts;
  return runDesktop(*app, {.tray = o.tray,
                           .uninstall = o.uninstall,
                           .install = o.install,
                           .updated = o.updated,
                           .watch = o.watch});
#else
  std::fputs(
      "ZELK: для значка нужен графический сеанс (DISPLAY или WAYLAND_DISPLAY); без него "
      "запустите zelk -headless\n",
      stderr);
  return 1;
#endif
}

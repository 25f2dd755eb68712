// A menu-bar application of its own for the quit test, on the display DISPLAY names, in the
// HOME it is given, linked to the panel at ZELK_QUIT_SERVER with the token ZELK_QUIT_TOKEN;
// with ZELK_QUIT_STUCK set, one more task of the front end never ends and the quit waits
// 200 ms for it. (No arguments: GNUstep takes each one for a file to open when the
// application finishes launching, and asks about it in a dialog.)
//
// It quits through its status menu's "Выйти" item when a line comes on its standard input
// (the test sends it once the panel has the link). At the exit it says "exit: tasks ended" or
// "exit: tasks running" (whether every task of the front end had ended), then ", link closed"
// or ", link open"; "run returned" should "run" ever return. Standard error goes to standard
// output, so the front end's own lines come in order with these.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "link_support.h"
#include "objc/runtime.h"
#include "platform/platform.h"
#include "ui/start_desktop.h"

namespace {

using namespace zelk;

void say(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// Read by the exit handler; the App and the menu-bar object live as long as the process, as
// on a Mac, where "terminate:" ends it from inside the event loop.
App* gApp = nullptr;
macUI* gUI = nullptr;

void atExit() {
  bool ended = gUI->tasks.WaitFor(Duration::zero());
  bool linked = static_cast<bool>(gApp->link().Sender());
  say(std::string("exit: tasks ") + (ended ? "ended" : "running") +
      (linked ? ", link open" : ", link closed"));
}

void quitThroughTheMenu(macUI& ui) {
  id menu = ui.statusMenu;
  NSInteger index = send<NSInteger>(menu, "indexOfItem:", ui.items.at(8));
  send<void>(menu, "performActionForItemAtIndex:", index);
}

}  // namespace

int main() {
  const char* server = std::getenv("ZELK_QUIT_SERVER");
  const char* token = std::getenv("ZELK_QUIT_TOKEN");
  if (server == nullptr || token == nullptr) {
    say("ZELK_QUIT_SERVER and ZELK_QUIT_TOKEN name the panel and the token");
    return 2;
  }
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  const bool stuck = std::getenv("ZELK_QUIT_STUCK") != nullptr;
  platform().open = "/bin/true";  // nothing here opens a browser

  Timings t;
  t.windowWait = std::chrono::hours(1);
  if (stuck) t.quitWait = std::chrono::milliseconds(200);
  gApp = zelk::testing::makeApp(server, t, false, token).release();
  gApp->diagDone = std::make_shared<Event>();

  Roles roles;
  roles.listenShow = [](DesktopUI&, auto, auto) {};  // no notification daemon
  roles.windowStep = [](const std::string&) {};
  auto made = startCocoa(*gApp, roles, appKitShell());
  if (!made) {
    say("cocoa: " + made.error().Text());
    return 1;
  }
  gUI = made->release();
  macUI& ui = *gUI;
  if (stuck) {
    auto* never = new Event;
    ui.tasks.Go([never] { never->Wait(); });
  }
  std::thread([&ui] {
    std::string line;
    if (std::getline(std::cin, line)) ui.later([&ui] { quitThroughTheMenu(ui); });
  }).detach();

  std::atexit(atExit);
  int status = runMenuBar(ui, {});
  say("run returned");
  return status;
}

// The installation and watchdog work the desktop front end hands its roles to: removal, the
// crash watcher, the standard-error log, the instance lock, the second copy, the installer,
// the listener for the requests of other copies, the window step record and the crash
// report, and autostart at login. The work itself lives in update/ and diag/; Roles
// carries it as function values, so tests put recorders in their place. Threads: as each
// function's caller; the record is filled before the front end starts and only read
// afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/app.h"
#include "base/error.h"
#include "diag/diag.h"
#include "update/desktop_ui.h"
#include "update/instance.h"
#include "update/setup.h"

namespace zelk {

struct Roles {
  std::function<void()> uninstallMac = zelk::uninstallMac;
  std::function<void(App&, int64_t pid)> watchCrash = [](App& app, int64_t pid) {
    zelk::watchCrash(app.diagPeer(), static_cast<pid_t>(pid), app.timings());
  };
  std::function<void()> logStderr = zelk::logStderr;
  // True when this process holds the instance lock.
  std::function<bool(bool wait, const Timings&)> singleInstance = [](bool wait, const Timings& t) {
    return zelk::singleInstance(wait, t);
  };
  std::function<void(DesktopUI&, const std::string& section, const Timings&)> showRunning =
      [](DesktopUI& ui, const std::string& section, const Timings& t) {
        zelk::showRunning(ui, section, t);
      };
  std::function<void(DesktopUI&, const Timings&)> quitAfter = [](DesktopUI& ui, const Timings& t) {
    zelk::quitAfter(ui, t);
  };
  std::function<std::string()> installedVersion = zelk::installedVersion;
  std::function<void(DesktopUI&, bool quietly, const Timings&)> install =
      [](DesktopUI& ui, bool quietly, const Timings& t) { zelk::install(ui, quietly, t); };
  std::function<void(DesktopUI&, std::function<void(const std::string& section)> show,
                     std::function<void()> quit)>
      listenShow = zelk::listenShow;
  std::function<std::string()> lastStep = zelk::lastStep;
  // The window records each step of its opening ("" clears the record) and starts the
  // watcher at its first opening.
  std::function<void(const std::string& step)> windowStep = zelk::windowStep;
  std::function<void()> startWatch = zelk::startWatch;
  std::function<std::string(const std::string& step)> collectDiag = zelk::collectDiag;
  std::function<bool()> autostartOn = zelk::autostartOn;
  std::function<Result<void>(bool on)> setAutostart = zelk::setAutostart;
};

}  // namespace zelk

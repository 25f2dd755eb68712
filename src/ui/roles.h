// The installation and watchdog work that the desktop front end hands its roles to: removal,
// the crash watcher, the standard-error log, the instance lock, the second copy, the
// installer, the listener for the show request of another copy, the window step record and
// the crash report, and autostart at login.
//
// That work is not written yet. Until it is, each function here fails with a Russian error
// naming what is missing ("не готово: ..."), and the front end goes on as the failure allows
// (the instance lock failing makes a start a second copy, say). Roles carries them as
// function values, so tests put recorders in their place. Threads: as each function's
// caller; the record is filled before the front end starts and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/app.h"
#include "base/error.h"

namespace zelk {

class macUI;

// Removes autostart and moves the installed bundle to the Trash.
Result<void> uninstallMac();
// Waits for process `pid` to end, reports a crash of it and starts the application again.
Result<void> watchCrash(App& app, int64_t pid);
// Sends this process's standard error to "stderr.log" in the data directory.
Result<void> logStderr();
// Takes the instance lock (waiting up to 30 s for a previous copy with `updated`); fails
// while another copy holds it.
Result<void> singleInstance(bool updated);
// Asks the running copy to show its window at `section`.
Result<void> showRunning(const std::string& section);
// Ends this process one second from now, with the event loop running meanwhile.
Result<void> quitAfter(macUI& ui);
// The version of the installed copy; "" when it has none.
Result<std::string> installedVersion();
// Installs this copy into the home Applications folder (asking first unless `noAsk`) and
// starts the installed copy.
Result<void> install(macUI& ui, bool noAsk);
// Observes the show and quit requests of other copies.
Result<void> listenShow(macUI& ui);
// The window step record the previous run left.
Result<std::string> lastStep();
// Records `step` of the window's opening as the window step record; "" clears it.
void windowStep(const std::string& step);
// Starts the crash watcher of this process.
void startWatch();
// The crash report for the panel from the step record read at start; "" for none.
std::string collectDiag(const std::string& step);
// Whether the launch agent file exists.
bool autostartOn();
// Writes or removes the launch agent file.
Result<void> setAutostart(bool on);

struct Roles {
  std::function<Result<void>()> uninstallMac = zelk::uninstallMac;
  std::function<Result<void>(App&, int64_t)> watchCrash = zelk::watchCrash;
  std::function<Result<void>()> logStderr = zelk::logStderr;
  std::function<Result<void>(bool)> singleInstance = zelk::singleInstance;
  std::function<Result<void>(const std::string&)> showRunning = zelk::showRunning;
  std::function<Result<void>(macUI&)> quitAfter = zelk::quitAfter;
  std::function<Result<std::string>()> installedVersion = zelk::installedVersion;
  std::function<Result<void>(macUI&, bool)> install = zelk::install;
  std::function<Result<void>(macUI&)> listenShow = zelk::listenShow;
  std::function<Result<std::string>()> lastStep = zelk::lastStep;
  std::function<void(const std::string&)> windowStep = zelk::windowStep;
  std::function<void()> startWatch = zelk::startWatch;
  std::function<std::string(const std::string&)> collectDiag = zelk::collectDiag;
  std::function<bool()> autostartOn = zelk::autostartOn;
  std::function<Result<void>(bool)> setAutostart = zelk::setAutostart;
};

}  // namespace zelk

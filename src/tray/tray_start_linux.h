// The start of the icon application on a Linux desktop, in a fixed order: the removal (the
// autostart entry gone and a running copy asked to quit), the standard-error log, GTK and
// the session bus, the single running copy (a second one asks the first to show the panel
// and ends), then the icon run itself until its menu quits. Runs on the process's main
// thread, which it keeps for GTK.
#pragma once

#include <string>

#include "app/app.h"

namespace zelk {

struct TrayStart {
  bool tray = false;       // the panel does not open by itself
  bool uninstall = false;  // the removal
  bool updated = false;    // wait for the previous copy's lock
  std::string executable;  // what the autostart entry starts
};

// Returns the exit status: 1 when GTK finds no display or the session bus cannot be reached
// (said on standard error), else 0.
int runTray(App& app, const TrayStart& start);

}  // namespace zelk

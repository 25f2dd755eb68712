// The program's own setup: installing a copy started from elsewhere into the user's
// Applications folder, the per-user launch agent that starts it at login (its file's
// existence is the autostart setting), and the removal into the Trash.
//
// Threads: the desktop start-up and the menu run these on the main thread; install's
// dialogs go through DesktopUI::Alert there.
#pragma once

#include <string>

#include "base/error.h"
#include "update/desktop_ui.h"
#include "update/instance.h"

namespace zelk {

// The short version of the bundle at `bundle`: the first capture of
// "CFBundleShortVersionString</key>\s*<string>([^<]+)</string>" in its Contents/Info.plist;
// "" when the file cannot be read or nothing matches (a binary property list, say).
std::string bundleVersion(const std::string& bundle);
// The installed copy's short version: bundleVersion(installedBundle()).
std::string installedVersion();

// The installation. Unless `quietly`, asks "Установить ZELK?" and returns unchanged unless
// the first button is chosen; then stops a running copy (stopRunning), copies and swaps the
// running bundle into the installed place (copyBundle; a failure is shown as "Установить не
// получилось" and ends it), switches autostart on (its result unused) and launches the
// installed copy with "open -n <bundle> --args --updated" (a failure is shown as "ZELK
// установлен, но не запустился"). The caller then ends this process (quitAfter).
void install(DesktopUI& ui, bool quietly, const InstanceTimings& t = {});

// The launch agent file: ~/Library/LaunchAgents/zelkapp.mac.plist.
std::string agentPlist();
// Whether the launch agent file exists.
bool autostartOn();
// On: writes the launch agent (0644, its folder made 0755 with parents) that starts the
// installed executable with "--tray" at login; the system reads it at the next login.
// Fails with the folder's or the write's error. Off: removes it; a missing file is success.
Result<void> setAutostart(bool on);

// The removal: autostart off, then the installed bundle renamed into ~/.Trash as
// "ZELK-<seconds since 1970>.app"; both failures are ignored. The data directory stays.
void uninstallMac();

}  // namespace zelk

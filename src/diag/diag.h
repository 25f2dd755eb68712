// The crash watchdog and its reports. The panel window runs the platform's web code inside
// the application's own process; when that process dies while opening or showing it, three
// means find out:
//   - the window step record ("window.step"): the window code writes each risky step before
//     taking it and clears the record once the window is up, so a record left behind names
//     the step the process died at;
//   - a watcher process (this executable with "--watch <pid>") that waits for the
//     application to end, judges from the record and the captured error output whether it
//     crashed, and then opens the panel in the browser, reports over HTTP and restarts the
//     application in the menu bar;
//   - a collection at the next start, sent once over the link, of what the previous run left.
// Files in the data directory (0600): "stderr.log" (this run's standard error),
// "stderr.prev.log" (the previous run's), "stderr.sent.log" (the last one reported),
// "window.step", "window.step.sent" (the record last reported) and "diag.sent" (the name of
// the last macOS crash report sent). Nothing here stops the program: file errors are ignored
// and a missing file reads as empty.
//
// Threads: the watcher shares only these files with the application. windowStep runs on the
// main thread, collectDiag on the link's reader task; no lock is needed, as each file has
// one writer at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/transport.h"
#include "store/config.h"

namespace zelk {

// The watcher's own duration; tests shrink it.
struct WatchTimings {
  Duration watchProbe = std::chrono::milliseconds(400);  // it looks whether the application runs
};

// Where a report goes: the panel the settings name, with the computer's token (both read at
// each report), over `transport` within `http` for the whole exchange.
struct DiagPeer {
  Config& cfg;
  Transport& transport;
  Duration http;
};

// The paths of "stderr.log", "window.step" and "window.step.sent" in the data directory.
std::string stderrPath();
std::string stepPath();
std::string stepSentPath();

// A desktop start: keeps the previous "stderr.log" as "stderr.prev.log" and makes a new one
// this process's standard error, so everything printed there, crash traces included, lands
// in it.
void logStderr();

// Records `step` as "<version> <step>"; an empty step removes the record.
void windowStep(const std::string& step);
// The record with white space trimmed at both ends; "" when there is none.
std::string lastStep();

// Whether `text` holds a crash marker: "panic", "fatal", "xception", "Terminating",
// "SIGSEGV", "SIGABRT" or "SIGBUS", in exactly that letter case.
bool hasCrash(std::string_view text);

// Starts the watcher of this process, detached (a session of its own, no standard streams
// shared), and a thread that reaps it. Silently does nothing when the executable cannot be
// found or started.
void startWatch();

// The watcher's whole work: waits (probing every t.watchProbe) until process `pid` is gone;
// when the record of this version or a crash marker in "stderr.log" says it crashed, opens
// the panel in the browser, reports to `to` (recording what was reported) and starts the
// application again with "--tray".
void watchCrash(const DiagPeer& to, pid_t pid, const WatchTimings& t = {});

// POSTs {"version","text"} to the panel's api/pcs/diag with the token and the "ZELKPC/"
// agent, within to.http and no context. Fails with the transport's error or "панель
// ответила %d" for a status other than 200.
Result<void> sendDiag(const DiagPeer& to, const std::string& text);

// What the previous run left for the panel: `step` (the record read at start) unless the
// watcher reported it already, crash traces in "stderr.prev.log" (which is removed), and
// newCrashReport(); the parts joined by a blank line, "" when there are none.
std::string collectDiag(const std::string& step);

// The newest "ZELK*.ips" in ~/Library/Logs/DiagnosticReports, formatted, when it is at most
// 7 days old and was not sent before (its name is then kept in "diag.sent"); "" otherwise.
// One that cannot be read is answered by its name and the error.
std::string newCrashReport();

// A file's modification time; the zero time when it cannot be read.
std::chrono::system_clock::time_point mtime(const std::string& path);
// The last `n` bytes of `text` (all of it when shorter).
std::string_view tail(std::string_view text, size_t n);

}  // namespace zelk

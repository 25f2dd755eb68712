// One menu-bar application per user: the instance lock on "running.lock" in the data
// directory, and the two distributed notifications by which one copy asks the running one
// to show its window ("zelkapp.mac.show", its object a panel section beginning with "#") or
// to quit ("zelkapp.mac.quit").
//
// The lock is an exclusive advisory lock (flock) on the open file, held for the process's
// life once taken; the file's content is never used. Threads: the lock is process-wide and
// touched only by singleInstance and stopRunning, which may be called from any task; the
// notification functions run where DesktopUI says.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "update/desktop_ui.h"

namespace zelk {

inline constexpr char kShowNote[] = "zelkapp.mac.show";
inline constexpr char kQuitNote[] = "zelkapp.mac.quit";

// The single running copy's durations; tests shrink them. A start with --updated retries the
// instance lock every lockRetry for up to lockWait (60 retries); the installer, having asked
// the running copy to quit, looks for the lock every stopRetry for up to stopWait (25 tries);
// a second copy lets its show request go out for showWait, and ends quitDelay after asking.
struct InstanceTimings {
  Duration lockRetry = std::chrono::milliseconds(500);
  Duration lockWait = std::chrono::seconds(30);
  Duration stopRetry = std::chrono::milliseconds(200);
  Duration stopWait = std::chrono::seconds(5);
  Duration showWait = std::chrono::milliseconds(300);
  Duration quitDelay = std::chrono::seconds(1);
};

// Takes the instance lock: creates the data directory (0700) and "running.lock" (0600) when
// missing and locks it without blocking. True when this process now holds the lock (also
// when it held it already); false when another holds it or the file cannot be opened or
// locked, which the caller treats alike. With `wait`, only a lock held elsewhere is tried
// again, every t.lockRetry until t.lockWait has passed (60 retries of 500 ms); a file that
// cannot be opened answers false at once.
bool singleInstance(bool wait, const InstanceTimings& t = {});

// Makes a running menu-bar application quit and waits for it: when the lock is free there
// is none and this returns at once; otherwise posts kQuitNote and looks for the free lock
// every t.stopRetry, returning as soon as it is free or after t.stopWait regardless (25
// tries). The lock borrowed to look is released before returning.
void stopRunning(DesktopUI& ui, const InstanceTimings& t = {});

// Asks the running application to show its window at `section` (none when empty): posts
// kShowNote, then waits t.showWait for it to go out.
void showRunning(DesktopUI& ui, const std::string& section, const InstanceTimings& t = {});

// Ends this process t.quitDelay from now, running the event loop meanwhile; returns when the
// loop ends.
void quitAfter(DesktopUI& ui, const InstanceTimings& t = {});

// The running application's side: observes both notifications. `show` gets the section the
// window is to open at: the notification's object when it is text beginning with "#", else
// "" (the panel's base address). `quit` is called on a quit request.
void listenShow(DesktopUI& ui, std::function<void(const std::string& section)> show,
                std::function<void()> quit);

}  // namespace zelk

// What installation, removal and the single running copy ask of the desktop front end: a
// modal question, the distributed notifications between copies of the program, and ending
// the process after a delay with the event loop running meanwhile. The menu-bar front end
// implements it on the Objective-C runtime (NSAlert, NSDistributedNotificationCenter,
// NSApplication); tests record the calls and deliver the posts themselves.
//
// Threads: Alert may be called from any task (the front end takes it to the main thread and
// waits); the rest run on the main thread, where the desktop start-up calls them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"

namespace zelk {

class DesktopUI {
 public:
  virtual ~DesktopUI() = default;

  // A modal dialog with `title`, `text` and `buttons` in order; the index of the chosen
  // button (0 for the first).
  virtual int Alert(const std::string& title, const std::string& text,
                    const std::vector<std::string>& buttons) = 0;

  // What a notification carries: its object when that is text, none otherwise.
  using NoteHandler = std::function<void(const std::optional<std::string>& object)>;
  // Posts `name` on the default distributed notification center with `object` (as a string
  // object when given), no user info, delivered immediately.
  virtual void Post(const std::string& name, const std::optional<std::string>& object) = 0;
  // Observes `name` on that center without an object filter: `handler` runs on the main
  // thread for every such notification, from this copy or another.
  virtual void Listen(const std::string& name, NoteHandler handler) = 0;

  // Asks the application to terminate `delay` from now ("terminate:" after a delay).
  virtual void TerminateAfter(Duration delay) = 0;
  // Runs the application's event loop; returns when it ends.
  virtual void RunLoop() = 0;
};

}  // namespace zelk

// macUI as the DesktopUI of the installation and the single running copy: notifications
// between copies on the default distributed notification center, and the delayed end.
#include <chrono>

#include "objc/runtime.h"
#include "ui/mac_ui.h"
#include "ui/shell.h"
#include "update/instance.h"

namespace zelk {
namespace {

// The callback object's method for each notification it observes.
const char* observerMethod(const std::string& name) {
  if (name == kShowNote) return "show:";
  if (name == kQuitNote) return "quitNote:";
  return nullptr;
}

}  // namespace

void macUI::listenOthers() {
  roles.listenShow(
      *this, [this](const std::string& section) { window->openWindow(app.PanelURL(section)); },
      [this] { quit(); });
}

void macUI::Post(const std::string& name, const std::optional<std::string>& object) {
  AutoreleasePool pool;
  id c = shell->notificationCenter();
  if (c == nil) return;
  send<void>(c, "postNotificationName:object:userInfo:deliverImmediately:", nsString(name),
             object ? nsString(*object) : nil, nil, YES);
}

void macUI::Listen(const std::string& name, NoteHandler handler) {
  const char* method = observerMethod(name);
  if (method == nullptr || target == nil) return;
  notes[name] = std::move(handler);
  AutoreleasePool pool;
  id c = shell->notificationCenter();
  if (c == nil) return;
  send<void>(c, "addObserver:selector:name:object:", target, sel(method), nsString(name), nil);
}

void macUI::noted(id notification) {
  auto found = notes.find(goString(send<id>(notification, "name")));
  if (found == notes.end()) return;
  id object = send<id>(notification, "object");
  std::optional<std::string> text;
  if (object != nil && send<BOOL>(object, "isKindOfClass:", cls("NSString")))
    text = goString(object);
  found->second(text);
}

void macUI::TerminateAfter(Duration delay) {
  double seconds = std::chrono::duration<double>(delay).count();
  send<void>(nsApp, "performSelector:withObject:afterDelay:", sel("terminate:"), nil, seconds);
}

void macUI::RunLoop() { send<void>(nsApp, "run"); }

}  // namespace zelk

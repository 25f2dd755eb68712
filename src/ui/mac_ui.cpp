#include "ui/mac_ui.h"

#include <atomic>

#include "objc/runtime.h"

namespace zelk {
namespace {
std::atomic<macUI*> current{nullptr};
}  // namespace

macUI::macUI(App& a, id application, Roles r, std::unique_ptr<Shell> s)
    : app(a), nsApp(application), roles(std::move(r)), shell(std::move(s)) {}

macUI::~macUI() {
  tasks.Wait();
  // The window's objects name the callback object as their delegate.
  webWindow = nullptr;
  window.reset();
  macUI* self = this;
  current.compare_exchange_strong(self, nullptr);
  // The application keeps no reference to its delegate.
  if (target != nil && send<id>(nsApp, "delegate") == target)
    send<void>(nsApp, "setDelegate:", nil);
  for (auto& [tag, item] : items) send<void>(item, "release");
  for (auto& [name, image] : icons) send<void>(image, "release");
  send<void>(statusMenu, "release");
  send<void>(statusItem, "release");
  send<void>(target, "release");
}

macUI* macUI::published() { return current.load(std::memory_order_acquire); }
void macUI::publish() { current.store(this, std::memory_order_release); }

}  // namespace zelk

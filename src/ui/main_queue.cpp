// The main-thread queue of macUI.
#include "ui/mac_ui.h"

#include "base/context.h"
#include "objc/runtime.h"

namespace zelk {

void macUI::onMain(std::function<void()> fn, bool wait) {
  // On the main thread the function runs at once, ahead of anything queued; queueing it with wait
  // set would block the very thread that has to run it.
  if (send<BOOL>(cls("NSThread"), "isMainThread")) {
    fn();
    return;
  }
  auto done = std::make_shared<Event>();
  {
    MutexLock l(mu);
    queue.push_back([fn = std::move(fn), done] {
      fn();
      done->Set();
    });
  }
  post();
  if (wait) done->Wait();
}

void macUI::later(std::function<void()> fn) {
  {
    MutexLock l(mu);
    queue.push_back(std::move(fn));
  }
  post();
}

void macUI::drain() {
  std::vector<std::function<void()>> taken;
  {
    MutexLock l(mu);
    // Running outside the lock lets a function call later() itself. What it adds waits for another
    // drain, and a drain may find nothing left.
    taken.swap(queue);
  }
  for (auto& fn : taken) fn();
}

void macUI::post() {
  // The calling task may have no pool of its own.
  AutoreleasePool pool;
  send<void>(target, "performSelectorOnMainThread:withObject:waitUntilDone:", sel("drain:"), nil,
             NO);
}

}  // namespace zelk

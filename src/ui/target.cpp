// The program's callback object: the class "ZELKMenuTarget" and its one instance. Its
// methods reach the published menu-bar object.
#include "ui/mac_ui.h"
#include "ui/runtime.h"

namespace zelk {
namespace {

// "click:": every menu item's action, by the sender's tag.
void clickMethod(id, SEL, id sender) {
  if (macUI* ui = macUI::published()) ui->click(send<NSInteger>(sender, "tag"));
}
// "drain:": the main-thread queue's turn.
void drainMethod(id, SEL, id) {
  if (macUI* ui = macUI::published()) ui->drain();
}

// "show:" and "quitNote:": the requests of other copies.
void noteMethod(id, SEL, id notification) {
  if (macUI* ui = macUI::published()) ui->noted(notification);
}

// The class is registered once per process; its result is kept.
const Result<Class>& targetClass() {
  static const Result<Class> c = registerClass({
      .name = "ZELKMenuTarget",
      .protocols = {"NSApplicationDelegate", "NSWindowDelegate", "WKNavigationDelegate",
                    "WKUIDelegate", "WKDownloadDelegate", "WKScriptMessageHandler"},
      .methods = {method("click:", &clickMethod), method("drain:", &drainMethod),
                  method("show:", &noteMethod), method("quitNote:", &noteMethod)},
  });
  return c;
}

}  // namespace

Result<void> macUI::makeTarget() {
  const Result<Class>& c = targetClass();
  if (!c) return Fail(c.error());
  target = make(*c);
  send<void>(nsApp, "setDelegate:", target);
  return {};
}

}  // namespace zelk

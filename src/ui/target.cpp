// The program's callback object: the class "ZELKMenuTarget" and its one instance. Its
// methods reach the published menu-bar object.
#include "objc/runtime.h"
#include "ui/mac_ui.h"
#include "ui/web_methods.h"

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

std::vector<MethodDef> methods() {
  std::vector<MethodDef> all = {method("click:", &clickMethod), method("drain:", &drainMethod)};
  for (MethodDef& m : webMethods()) all.push_back(std::move(m));
  return all;
}

// The class is registered once per process; its result is kept.
const Result<Class>& targetClass() {
  static const Result<Class> c = registerClass({
      .name = "ZELKMenuTarget",
      .protocols = {"NSApplicationDelegate", "NSWindowDelegate", "WKNavigationDelegate",
                    "WKUIDelegate", "WKDownloadDelegate", "WKScriptMessageHandler"},
      .methods = methods(),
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

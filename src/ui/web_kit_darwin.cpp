// WebKit's own classes, loaded with the framework at start-up.
#include "objc/runtime.h"
#include "ui/web_kit.h"

namespace zelk {
namespace {

// Keeps no state. Its objects come from new or alloc, so the caller must release them.
class wkWebKit : public WebKit {
 public:
  id newConfiguration() override { return send<id>(cls("WKWebViewConfiguration"), "new"); }
  id newUserScript(const std::string& source) override {
    return send<id>(send<id>(cls("WKUserScript"), "alloc"),
                    "initWithSource:injectionTime:forMainFrameOnly:", nsString(source),
                    NSInteger{0}, YES);
  }
  id newWebView(nsRect frame, id configuration) override {
    return send<id>(send<id>(cls("WKWebView"), "alloc"), "initWithFrame:configuration:", frame,
                    configuration);
  }
};

}  // namespace

std::unique_ptr<WebKit> systemWebKit() {
  // The class is known only once the WebKit framework is loaded, so loading must come before this
  // call; otherwise the caller gets null, as on platforms without WebKit.
  if (cls("WKWebView") == nullptr) return nullptr;
  return std::make_unique<wkWebKit>();
}

}  // namespace zelk

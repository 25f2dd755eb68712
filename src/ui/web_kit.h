// Where the panel window gets its WebKit objects. WebKit exists only on macOS; there the
// objects come from its classes (web_kit_darwin.cpp), elsewhere there is none and the panel
// opens in the browser. Tests give objects of their own run-time classes that answer the
// same messages. Every other message to these objects is the window's own. Main thread.
#pragma once

#include <memory>
#include <string>

#include "objc/objc_types.h"

namespace zelk {

class WebKit {
 public:
  virtual ~WebKit() = default;
  // "WKWebViewConfiguration" new. Owned by the caller.
  virtual id newConfiguration() = 0;
  // "WKUserScript" alloc, "initWithSource:injectionTime:forMainFrameOnly:" with `source`, at
  // document start, main frame only. Owned by the caller.
  virtual id newUserScript(const std::string& source) = 0;
  // "WKWebView" alloc, "initWithFrame:configuration:". Owned by the caller.
  virtual id newWebView(nsRect frame, id configuration) = 0;
};

// The system's WebKit; none when this platform has no WKWebView.
std::unique_ptr<WebKit> systemWebKit();

}  // namespace zelk

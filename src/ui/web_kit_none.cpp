// No WKWebView on this platform.
#include "ui/web_kit.h"

namespace zelk {

std::unique_ptr<WebKit> systemWebKit() { return nullptr; }

}  // namespace zelk

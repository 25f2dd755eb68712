// The callback object's methods for the panel window: navigation and response policies,
// downloads, the page's panels, media capture, window and application events, and the
// requests of other copies. Each reaches the published macUI's WebWindow; without one it
// answers its handler with "cancel" (or nothing) and does nothing else. Main thread.
#pragma once

#include <vector>

#include "objc/runtime.h"

namespace zelk {

// In the order the class registers them, after "click:" and "drain:".
std::vector<MethodDef> webMethods();

// The response policy of a WKNavigationResponse: 2 download when the type cannot be shown or
// the HTTP response is an attachment, else 1 allow. The method answers a download as
// WebWindow::downloadPolicy says for its web view.
NSInteger responsePolicy(id response);

}  // namespace zelk

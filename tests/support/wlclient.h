// The Wayland test client (wlclient_main.cpp) on a private sway: one window, ready once the
// compositor has shown its first frame, and read line by line (line_client.h).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "line_client.h"
#include "sway.h"

namespace zelk::testing {

class WlClient : public LineClient {
 public:
  struct Window {
    std::string title = "wlclient";
    std::string appId = "zelk.wlclient";
    // A file of rgbaW × rgbaH RGBA pixels to show instead of the pattern, when given.
    std::string rgba = "";
    int rgbaW = 0, rgbaH = 0;
  };
  static Result<std::unique_ptr<WlClient>> Start(const Sway& sway, const Window& window);
  // The window's size as first configured.
  int w() const { return ready().value("w", 0); }
  int h() const { return ready().value("h", 0); }

 private:
  WlClient() = default;
};

}  // namespace zelk::testing

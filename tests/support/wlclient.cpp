#include "wlclient.h"

namespace zelk::testing {

Result<std::unique_ptr<WlClient>> WlClient::Start(const Sway& sway, const Window& window) {
  auto c = std::unique_ptr<WlClient>(new WlClient);
  Json arg = {{"title", window.title}, {"app_id", window.appId}};
  if (!window.rgba.empty()) {
    arg["rgba"] = window.rgba, arg["rgba_w"] = window.rgbaW, arg["rgba_h"] = window.rgbaH;
  }
  if (auto r = c->start(std::string(ZELK_BUILD_DIR) + "/tests/wlclient", {arg.dump()}, sway.env());
      !r)
    return Fail(r.error());
  return c;
}

}  // namespace zelk::testing

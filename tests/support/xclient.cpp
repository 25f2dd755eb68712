#include "xclient.h"

namespace zelk::testing {

Result<std::unique_ptr<XClient>> XClient::Start(const std::string& display,
                                                const std::vector<Window>& windows) {
  Json layout = Json::array();
  for (const Window& w : windows) {
    layout.push_back({{"name", w.name},
                      {"title", w.title.empty() ? w.name : w.title},
                      {"title_type", w.titleType},
                      {"class", w.wmClass},
                      {"x", w.x},
                      {"y", w.y},
                      {"w", w.w},
                      {"h", w.h}});
  }
  auto c = std::unique_ptr<XClient>(new XClient);
  if (auto r = c->start(std::string(ZELK_BUILD_DIR) + "/tests/xclient", {layout.dump()},
                        {"DISPLAY=" + display});
      !r)
    return Fail(r.error());
  c->ids_ = c->ready()["windows"];
  return c;
}

uint64_t XClient::id(const std::string& name) const { return ids_.value(name, uint64_t(0)); }

}  // namespace zelk::testing

#include "gnome_client.h"

#include <cstdio>

#include "base/json.h"

namespace zelk::testing {

namespace {
constexpr auto kSilence = std::chrono::seconds(20);
}  // namespace

Result<std::unique_ptr<GnomeClient>> GnomeClient::Start(const Mutter& session) {
  const std::string path = std::string(ZELK_BUILD_DIR) + "/tests/gnome_client";
  auto p = std::make_unique<GroupProcess>("exec " + path, session.env());
  auto ready = p->WaitLine("ready ", kSilence);
  if (!ready) return Fail("клиент Wayland не показал окно:\n" + p->Output());
  std::unique_ptr<GnomeClient> c(new GnomeClient(std::move(p)));
  if (std::sscanf(ready->c_str(), "ready %d %d", &c->w_, &c->h_) != 2) {
    return Fail("клиент Wayland ответил " + *ready);
  }
  return c;
}

std::optional<std::string> GnomeClient::WaitLine(const std::string& prefix, size_t from) {
  return process_->WaitLine(prefix, kSilence, from);
}

std::optional<std::string> GnomeClient::TextUntil(const std::string& end, size_t from) {
  auto last = process_->WaitLine(end, kSilence, from);
  if (!last) return std::nullopt;
  std::string text;
  const auto lines = process_->Lines();
  for (size_t i = from; i < lines.size(); i++) {
    const std::string& l = lines[i];
    for (const char* kind : {"text ", "paste "}) {
      if (l.rfind(kind, 0) == 0)
        text += Json::parse(l.substr(std::strlen(kind))).get<std::string>();
    }
    if (l.rfind(end, 0) == 0) break;
  }
  return text;
}

}  // namespace zelk::testing

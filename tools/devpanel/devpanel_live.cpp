/*
 * Builds the text of a live channel: the response head, then on each call the events its page has
 * not seen yet. liveEvents walks the newly recorded messages under mu_, then releases the lock and
 * gets the computers' state through devPcs. The LiveView carries the cursor, the last state text
 * and the known switches from one call to the next, so every channel needs its own.
 */
#include "devpanel_live.h"

#include "base/utf8.h"
#include "devpanel_fields.h"

namespace devpanel {

namespace {

constexpr size_t kLiveTextChars = 300;

std::string event(const char* type, const std::string& data) {
  return std::string("event: ") + type + "\ndata: " + data + "\n\n";
}

}  // namespace

std::string liveHead() {
  return "HTTP/1.1 200 OK\r\nServer: zelk-devpanel\r\n"
         "Content-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Connection: close\r\n\r\n";
}

std::string PanelImpl::liveEvents(LiveView& view) {
  Json news = Json::array();
  {
    MutexLock l(mu_);
    const size_t from = std::max(
        view.cursor, messages_.size() > kLiveBacklog ? messages_.size() - kLiveBacklog : size_t{0});
    // The walk starts at the cursor, not at `from`: with 250 messages and a fresh view the first
    // 150 are not shown, yet one of them may hold a computer's last known switch.
    for (size_t i = view.cursor; i < messages_.size(); i++) {
      const RecordedMessage& m = messages_[i];
      const std::string type = messageType(m.msg);
      if (type == "hello" || type == "state") {
        auto on = m.msg.find("access");
        if (on != m.msg.end() && on->is_boolean()) view.access[m.pc] = on->get<bool>();
      }
      if (i < from) continue;
      auto pc = pcs_.find(m.pc);
      std::string text = zelk::cutRunes(m.raw, kLiveTextChars);
      if (text.size() < m.raw.size()) text += "…";
      news.push_back({{"pc", pc != pcs_.end() ? pc->second.id : ""},
                      {"t", type},
                      {"bytes", m.raw.size()},
                      {"text", text}});
    }
    view.cursor = messages_.size();
  }
  Fields none("");
  Json state = devPcs(none).body;
  for (auto& pc : state["pcs"]) {
    auto on = view.access.find(pc["token"].get<std::string>());
    pc["access"] = on != view.access.end() ? Json(on->second) : Json();
  }
  std::string out;
  std::string text = zelk::DumpJson(state);
  if (text != view.state) {
    out += event("state", text);
    view.state = std::move(text);
  }
  if (!news.empty()) out += event("messages", zelk::DumpJson(news));
  return out;
}

}  // namespace devpanel

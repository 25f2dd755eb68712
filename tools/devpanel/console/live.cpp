#include "console/live.h"

#include "base/utf8.h"
#include "console/console.h"
#include "fields.h"
#include "records.h"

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

std::string Console::liveEvents(LiveView& view) {
  RecordSlice slice = op_.MessagesAfter(view.cursor, kLiveBacklog);
  view.cursor = slice.next;
  Fields none("");
  Json state = pcs(none).body;
  std::map<std::string, std::string> ids;  // token -> id
  for (const auto& pc : state["pcs"]) ids[pc["token"].get<std::string>()] = pc["id"];
  Json news = Json::array();
  for (const auto& m : slice.messages) {
    std::string text = zelk::cutRunes(m->raw, kLiveTextChars);
    if (text.size() < m->raw.size()) text += "…";
    auto id = ids.find(m->pc);
    news.push_back({{"pc", id != ids.end() ? id->second : ""},
                    {"t", messageType(m->msg)},
                    {"bytes", m->bytes},
                    {"text", text}});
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

boost::asio::awaitable<bool> Console::Live(HttpWrite write) {
  std::string out = liveHead();
  LiveView view;
  for (bool changed = true;;) {
    const uint64_t seen = op_.changes().Count();
    out += changed ? liveEvents(view) : std::string(": quiet\n\n");
    if (!out.empty()) {
      if (!co_await write(std::move(out))) co_return false;
      out.clear();
    }
    changed = co_await op_.changes().After(seen, kLiveQuiet);
  }
}

}  // namespace devpanel

#include "protocol/panel_url.h"

namespace zelk {

std::string trimServer(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server);
}

std::string panelURL(std::string_view server, std::string_view hash) {
  return trimServer(server) + "/" + std::string(hash);
}

std::string wsURL(const std::string& server) {
  std::string s = trimServer(server);
  if (s.starts_with("https://")) {
    s = "wss://" + s.substr(8);
  } else if (s.starts_with("http://")) {
    s = "ws://" + s.substr(7);
  } else {
    s = "wss://" + s;
  }
  return s + "/ws/pc";
}

}  // namespace zelk

#include "protocol/panel.h"

namespace zelk {

std::string wsURL(const std::string& server) {
  std::string s = server;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.starts_with("https://")) {
    s = "wss://" + s.substr(8);
  } else if (s.starts_with("http://")) {
    s = "ws://" + s.substr(7);
  } else {
    s = "wss://" + s;
  }
  return s + "/ws/pc";
}

Error shortErr(const Error& e) {
  if (e.Text().size() <= 200) return e;
  return e.WithText(e.Text().substr(0, 200));
}

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace zelk

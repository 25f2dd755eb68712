/*
 * Builds panel addresses and prepares error texts for sending. Both address builders go through
 * trimServer first, so a stored trailing "/" never doubles the one they add.
 */
#include "protocol/panel.h"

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

Error shortErr(const Error& e) {
  if (e.Text().size() <= kShortErrBytes) return e;
  return e.WithText(e.Text().substr(0, kShortErrBytes));
}

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes after the three asterisks just written, so a secret that is itself "*"
    // cannot match its own replacement forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace zelk

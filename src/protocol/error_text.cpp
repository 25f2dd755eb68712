#include "protocol/error_text.h"

namespace zelk {

Error shortErr(const Error& e) {
  if (e.Text().size() <= kShortErrBytes) return e;
  return e.WithText(e.Text().substr(0, kShortErrBytes));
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

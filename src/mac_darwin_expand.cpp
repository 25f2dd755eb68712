// Temporary stand-in for the file operations' path expansion (tilde and lexical cleaning
// only). Weak, so the real definition replaces it without a clash once both are linked.
#include "mac_darwin_expand.h"

#include <cstdlib>
#include <vector>

namespace zelk {

namespace {

std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  bool abs = p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string e = p.substr(i, j - i);
    if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!abs) {
        parts.push_back(e);
      }
    } else if (!e.empty() && e != ".") {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

}  // namespace

__attribute__((weak)) std::string expandPath(const std::string& text) {
  const char* ws = " \t\r\n\v\f";
  size_t a = text.find_first_not_of(ws);
  if (a == std::string::npos) return ".";
  std::string t = text.substr(a, text.find_last_not_of(ws) - a + 1);
  const char* home = std::getenv("HOME");
  if (home && *home && (t == "~" || t.starts_with("~/") || t.starts_with("~\\"))) {
    t = std::string(home) + "/" + t.substr(1);
  }
  return cleanPath(t);
}

}  // namespace zelk

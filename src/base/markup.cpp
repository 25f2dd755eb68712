/*
 * Replaces each character in a single pass over the input, so the ampersands it writes are not
 * escaped again; UTF-8 multi-byte characters pass through whole.
 */
#include "base/markup.h"

namespace zelk {

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zelk

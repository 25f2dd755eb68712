// The page's security policy. The page shows texts that come from computers (file names,
// outputs, messages) and holds the operator token: only its own script may run, and it may
// talk to nobody but the panel.
#include "console/page.h"

#include <string_view>

#include "base/base64.h"
#include "base/markup.h"
#include "net/sha256.h"

namespace devpanel {

namespace {

#include "devpanel/console_page.inc"

// A style or script holding the end of its element would end it early in the document.
constexpr bool endsNoElement(std::string_view part) {
  return part.find("</script") == std::string_view::npos &&
         part.find("</style") == std::string_view::npos;
}
static_assert(endsNoElement(kConsoleCss) && endsNoElement(kConsoleJs));

void fill(std::string& text, std::string_view mark, std::string_view part) {
  text.replace(text.find(mark), mark.size(), part);
}

}  // namespace

const std::string& pageHtml() {
  static const std::string html = [] {
    std::string text = kConsoleHtml;
    fill(text, "/*@CSS@*/", kConsoleCss);
    fill(text, "/*@JS@*/", kConsoleJs);
    return text;
  }();
  return html;
}

const std::string& pagePolicy() {
  static const std::string policy = [] {
    // Without a digest (OpenSSL out of memory) the hash is empty and the browser runs no
    // script: the safe side.
    const std::string hash =
        zelk::Base64Encode(zelk::Sha256Of(std::string_view(kConsoleJs)).value_or(""));
    return "default-src 'none'; script-src 'sha256-" + hash +
           "'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

std::string refusalPageHtml(const std::string& text) {
  std::string html = kRefusedHtml;
  fill(html, "@TEXT@", zelk::escapeMarkup(text));
  return html;
}

const std::string& refusalPagePolicy() {
  static const std::string policy =
      "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; "
      "base-uri 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace devpanel

// The page's security policy. The page shows texts that come from computers (file names,
// outputs, messages) and holds the operator token: only its own script may run, and it may
// talk to nobody but the panel.
#include "devpanel_page.h"

#include <openssl/evp.h>

#include <string_view>

#include "base/base64.h"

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
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(kConsoleJs, sizeof kConsoleJs - 1, digest, &len, EVP_sha256(), nullptr);
    const std::string hash =
        zelk::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
    return "default-src 'none'; script-src 'sha256-" + hash +
           "'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

}  // namespace devpanel

// The page's security policy. The page shows texts that come from computers (file names,
// outputs, messages) and holds the operator token: only its own script may run, and it may
// talk to nobody but the panel.
#include "devpanel_page.h"

#include "base/base64.h"
#include "net/sha256.h"

namespace devpanel {

const std::string& pagePolicy() {
  static const std::string policy = [] {
    // Without a digest (OpenSSL out of memory) the hash is empty and the browser runs no
    // script: the safe side.
    const std::string hash = zelk::Base64Encode(zelk::Sha256Of(kPageScript).value_or(""));
    return "default-src 'none'; script-src 'sha256-" + hash +
           "'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

}  // namespace devpanel

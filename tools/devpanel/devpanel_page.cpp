// The page's security policy. The page shows texts that come from computers (file names,
// outputs, messages) and holds the operator token: only its own script may run, and it may
// talk to nobody but the panel.
#include "devpanel_page.h"

#include <openssl/evp.h>

#include <cstring>

#include "base/base64.h"

namespace devpanel {

const std::string& pagePolicy() {
  static const std::string policy = [] {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(kPageScript, std::strlen(kPageScript), digest, &len, EVP_sha256(), nullptr);
    const std::string hash =
        zelk::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
    return "default-src 'none'; script-src 'sha256-" + hash +
           "'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

}  // namespace devpanel

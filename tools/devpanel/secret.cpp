#include "secret.h"

#include <openssl/rand.h>

#include "base/hex.h"

namespace devpanel {

std::string randomHex(size_t n) {
  std::string raw(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n));
  return zelk::HexEncode(raw);
}

}  // namespace devpanel

// Secrets and codes the panel makes: tokens, pairing secrets, session ids.
#pragma once

#include <cstddef>
#include <string>

namespace devpanel {

// Random lower-case hex of n bytes, from the system's strong random source.
std::string randomHex(size_t n);

}  // namespace devpanel

// HTTP written byte for byte, for tests that check what a server answers to exactly what
// was sent: one request on a fresh connection to 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::testing {

// Writes `request` and returns what came back: everything until the server closed the
// connection, or, with `firstLine`, as soon as the first line is in ("" when nothing came).
std::string rawExchange(uint16_t port, const std::string& request, bool firstLine = false);

}  // namespace zelk::testing

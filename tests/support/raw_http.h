// HTTP written byte for byte, for tests that check what a server answers to exactly what
// was sent: one request on a fresh connection to 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::testing {

// Writes `request` and returns what came back: everything until the server closed the
// connection, or, with `firstLine`, as soon as the first line is in ("" when nothing came).
std::string rawExchange(uint16_t port, const std::string& request, bool firstLine = false);

// An answer taken apart: the status of its first line (0 when it has none), its head without
// the status line, and the bytes after the head as they came.
struct RawReply {
  int status = 0;
  std::string head, body;
  // The value of the first header `name` (any case), trimmed; "" when there is none.
  std::string Header(std::string_view name) const;
};
RawReply parseReply(const std::string& raw);

}  // namespace zelk::testing

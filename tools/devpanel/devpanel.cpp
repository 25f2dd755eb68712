// Placeholder until the panel lands: Start fails.
#include "devpanel.h"

namespace devpanel {

std::string RecordedRequest::Header(std::string_view) const { return ""; }

Result<std::unique_ptr<Panel>> Panel::Start(const Options&) {
  return zelk::Fail("devpanel: not implemented yet");
}

Result<std::string> FileSha256(const std::string&) { return zelk::Fail("not implemented"); }

}  // namespace devpanel

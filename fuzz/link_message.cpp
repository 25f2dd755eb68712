// A link message from the panel: decoding, then the summary the journal and the status line
// make of its arguments.
#include "fuzz_input.h"
#include "protocol/message.h"
#include "protocol/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto req = zelk::decodeRequest(std::string(fuzz::text(data, size)));
  if (!req) return 0;
  if (req->Args) {
    if (!req->Args->is_object()) fuzz::broken("args is not an object");
    (void)zelk::summary(req->Op, *req->Args);
  }
  return 0;
}

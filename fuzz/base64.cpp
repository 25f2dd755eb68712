// The strict base64 decoder, and the encoder it must agree with.
#include "base/base64.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  // Holds for every input, empty or binary, since any bytes can be encoded.
  if (auto back = zelk::Base64Decode(zelk::Base64Encode(in)); !back || *back != in) {
    fuzz::broken("encoded bytes do not decode back");
  }
  if (auto bytes = zelk::Base64Decode(in)) {
    // Four characters carry at most three bytes: 8 characters allow 6, and a trailing incomplete
    // group adds nothing to the limit.
    if (bytes->size() > in.size() / 4 * 3) fuzz::broken("more bytes than the text holds");
    auto again = zelk::Base64Decode(zelk::Base64Encode(*bytes));
    if (!again || *again != *bytes) fuzz::broken("decoded bytes do not survive a round trip");
  }
  return 0;
}

// The panel's replies to pair/start and pair/claim, as the computer reads them.
#include "base/json.h"
#include "fuzz_input.h"
#include "protocol/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = zelk::ParseJson(fuzz::text(data, size));
  if (!v) return 0;
  if (auto start = zelk::decodeStart(*v)) {
    auto life = zelk::codeLifetime(*start, std::chrono::seconds(600));
    if (life <= zelk::Duration::zero()) fuzz::broken("code lifetime not positive");
  }
  (void)zelk::decodeClaim(*v);
  return 0;
}

// The command line: arguments are the input's parts between zero bytes.
#include "main/options.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto args = fuzz::parts(fuzz::text(data, size), '\0');
  const zelk::Parsed p = zelk::parseOptions(args);
  if (p.rest.size() > args.size()) fuzz::broken("more arguments left than given");
  if (p.exitCode == -1 && !p.complaint.empty()) fuzz::broken("complaint without exit");
  return 0;
}

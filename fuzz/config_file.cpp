// config.json as found on disk: read, then written and read again, which must give the
// same file.
#include "fuzz_input.h"
#include "store/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelk::Config c("config.json");
  if (!c.Decode(std::string(fuzz::text(data, size)))) return 0;
  (void)c.Token();
  const std::string saved = c.Encode();
  zelk::Config again("config.json");
  if (auto r = again.Decode(saved); !r) fuzz::broken("saved file does not read", r.error().Text());
  const std::string resaved = again.Encode();
  zelk::Config third("config.json");
  (void)third.Decode(resaved);
  if (third.Encode() != resaved) fuzz::broken("saving again changes the file", resaved);
  return 0;
}

// A JPEG stream: the header reader and both decoders.
#include "image/jpeg.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  if (auto img = zelk::DecodeJpeg(in)) {
    if (img->px.size() != size_t(img->w) * img->h * 4) fuzz::broken("picture of the wrong size");
  }
  (void)zelk::DecodeJpegPlanes(in);
  return 0;
}

// A crafted update package: any bytes as the zip file.
#include <fstream>

#include "fuzz_input.h"
#include "unpack_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = fuzz::scratch() + "/in.zip";
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fuzz::unpackAndCheck(archive);
  return 0;
}

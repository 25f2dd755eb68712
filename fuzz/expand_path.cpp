// Path expansion of what agents name, under a fixed home and environment.
#include <stdlib.h>

#include "fuzz_input.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Fixed values make a failing input repeatable on another machine. They cover an empty value, a
  // name with parentheses, and one that climbs upwards.
  setenv("HOME", "/home/fuzz", 1);
  setenv("A", "a", 1);
  setenv("EMPTY", "", 1);
  setenv("ProgramFiles(x86)", "/pf", 1);
  setenv("UP", "../..", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const std::string p = zelk::expandPath(in);
  // Cleaning must be a fixed point: a path already cleaned comes back unchanged.
  if (zelk::cleanPath(p) != p) fuzz::broken("expanded path is not clean", p);
  const std::string c = zelk::cleanPath(in);
  if (zelk::cleanPath(c) != c) fuzz::broken("cleaning twice changes the path", c);
  return 0;
}

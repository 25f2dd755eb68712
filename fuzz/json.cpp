// The program's JSON reader against the library's own parser. Every "~" of the input stands
// for a run of 5000 "x", so that short inputs reach the long texts the reader takes past the
// library's lexer. What the library reads, ours reads the same; what it refuses, ours
// refuses too, but for a text with a \u escape (ours mends unpaired surrogates).
#include "base/json.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  for (char c : fuzz::text(data, size)) {
    if (c == '~') {
      text.append(5000, 'x');
    } else {
      text += c;
    }
  }
  const zelk::Json lib = zelk::Json::parse(text, nullptr, false);
  auto ours = zelk::ParseJson(text);
  if (!lib.is_discarded()) {
    if (!ours) fuzz::broken("refused what the library reads");
    if (*ours != lib) fuzz::broken("read otherwise than the library");
  } else if (ours && text.find("\\u") == std::string::npos) {
    fuzz::broken("read what the library refuses");
  }
  return 0;
}

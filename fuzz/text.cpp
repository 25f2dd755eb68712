// The encoding detection of "read" and the clean-up of a command's output.
#include "ops/text.h"
#include "base/utf8.h"
#include "fuzz_input.h"

namespace {

// Valid UTF-8 but perhaps for an incomplete character at the very end.
bool textual(std::string_view s) {
  return zelk::validUtf8(s) || zelk::validUtf8(zelk::trimRune(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(fuzz::text(data, size));
  const zelk::Decoded d = zelk::decodeText(in);
  if (d.isText == d.encoding.empty()) fuzz::broken("text without encoding, or the reverse");
  // A byte-order mark vouches for the rest unchecked; the other decoders make the text.
  if ((d.encoding == "utf-16" || d.encoding == "latin-1") && !zelk::validUtf8(d.text)) {
    fuzz::broken("decoded text is not UTF-8", d.encoding);
  }
  if (!textual(zelk::decodeOut(in))) fuzz::broken("command output is not UTF-8");
  return 0;
}

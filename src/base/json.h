// The dynamically typed value of the program: arguments, results and link messages.
// ordered_json keeps member order as inserted, which the files and replies rely on.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelk {

using Json = nlohmann::ordered_json;

// The deepest nesting of lists and objects that ParseJson takes. The value type copies and
// compares nested values recursively, so a deeper value could run the stack out.
inline constexpr int kMaxJsonDepth = 512;

// No cap on the count of values: what ParseJson takes unless told otherwise.
inline constexpr size_t kAnyValueCount = SIZE_MAX;

// The one reader of JSON text from outside (the panel, files, child processes). Fails with
// "не JSON", "не JSON: вложенность глубже 512 уровней" past kMaxJsonDepth, or "не JSON:
// больше <maxValues> значений" when the text holds more values than `maxValues` (each text,
// number, literal, list and object counts one, members' names too): a parsed value costs
// tens of bytes whatever its text, so a cap keeps a small text from taking gigabytes. An
// unpaired surrogate escape ("\ud800" without its low half, or a lone low half) reads as
// U+FFFD. One linear pass before the library's parser; the text is copied only to mend
// escapes.
Result<Json> ParseJson(std::string_view text, size_t maxValues = kAnyValueCount);

// An empty object with room for `members` members. An object keeps its members in a vector
// whose growth copies each member whole (their names are const, so they cannot be moved):
// an object that is to hold a long text is made with room for all of its members.
Json ObjectWithRoom(size_t members);

// Compact JSON text of `v`; every invalid UTF-8 byte inside a text is written as U+FFFD.
std::string DumpJson(const Json& v);

// DumpJson(v) in pieces, for writing out without copying its long texts (a chunk's base64):
// a text of at least kJsonPieceMin bytes that needs no escaping is pointed to inside `v`,
// which must stay alive and unchanged while the pieces are in use; everything else is
// written into the pieces' own storage. Joined, the pieces are DumpJson(v) byte for byte.
inline constexpr size_t kJsonPieceMin = 64 << 10;
class JsonPieces {
 public:
  explicit JsonPieces(const Json& v);
  JsonPieces(const JsonPieces&) = delete;
  JsonPieces& operator=(const JsonPieces&) = delete;

  const std::vector<std::string_view>& pieces() const { return pieces_; }
  size_t size() const { return size_; }

 private:
  std::string own_;
  std::vector<std::string_view> pieces_;
  size_t size_ = 0;
};

}  // namespace zelk

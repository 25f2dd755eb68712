// Messages from the panel: one decoded message of the link, and the update offer written as
// the panel sends it. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "protocol/latest.h"

namespace zelk {

// One decoded message from the panel; absent members stay empty.
struct request {
  std::string T;
  int64_t ID = 0;
  std::string Op;
  std::optional<Json> Args;  // an object when present
  std::string Who;
  std::optional<bool> On;
  std::string Name;
  std::string PcID;  // "pc"
  std::optional<zelk::Latest> Latest;
  std::string Kind;
  std::string Title;
  std::string Body;
  std::string Hash;
  std::string Tag;
};

// The most values (members' names counted) a panel message may hold. The largest real one, a
// request with its four arguments or a welcome with its offer, holds about 20: a chunk's data
// and a typed text are one string each, whatever their length. A cap 200 times that leaves
// newer panels room for members of their own, and what the values it lets through cost parsed
// beyond their texts stays under a megabyte; without one, 64 MiB of "[{},{},...]" parses into
// gigabytes.
inline constexpr size_t kMaxMessageValues = 4096;

// Decodes a panel message. Fails when the text is not JSON ("сообщение " and ParseJson's
// error: nesting too deep or more than kMaxMessageValues values are not taken either), not a
// JSON object, or a known member (also inside "latest") has the wrong type or is an integer
// beyond the signed 64-bit range: "[latest: ]непонятное поле "<key>": ожидается ...". Null
// counts as absent, unknown members are ignored, invalid UTF-8 inside texts is read as U+FFFD.
Result<request> decodeRequest(const std::string& text);

// The offer as the panel writes it under "latest": {"version", "sha256", "size"}, in this
// order; decodeRequest reads it back unchanged.
Json LatestJson(const Latest& l);

}  // namespace zelk

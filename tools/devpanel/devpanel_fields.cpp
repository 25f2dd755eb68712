/*
 * Parses a request body once into a JSON object, then reads its members by key with checks of type
 * and range. A failed check gives the caller's default and passes through `wrong`, which keeps
 * only the first complaint, so a handler can read everything before it looks at Problem().
 */
#include "devpanel_fields.h"

#include <cmath>
#include <limits>

namespace devpanel {

namespace {

// `find` returns a reference, so an absent key needs a null that outlives the call.
const Json kNull;

}  // namespace

std::optional<int64_t> exactInt64(const Json& v) {
  // This test must come first: is_number_integer() is also true for unsigned values, and 2^63 read
  // as int64_t would turn negative.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // The range test is negated so that NaN, which fails every comparison, is rejected too. 4409.0
    // gives 4409, while 4409.5 differs from its truncation and gives nullopt.
    double d = v.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

Fields::Fields(std::string_view body) : obj_(Json::object()) {
  if (body.empty()) return;
  // Text that does not parse becomes null here, so it ends in the same problem as a valid
  // non-object such as [1].
  Json j = zelk::ParseJson(body).value_or(Json());
  if (j.is_object()) {
    obj_ = std::move(j);
  } else {
    problem_ = "тело запроса должно быть JSON-объектом";
  }
}

const Json& Fields::find(const char* key) const {
  auto it = obj_.find(key);
  return it == obj_.end() ? kNull : *it;
}

void Fields::wrong(const char* key, const std::string& want) {
  if (!problem_) problem_ = "поле \"" + std::string(key) + "\": ожидается " + want;
}

std::string Fields::Text(const char* key, std::string def) {
  const Json& v = find(key);
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_null()) wrong(key, "текст");
  return def;
}

std::optional<bool> Fields::Flag(const char* key) {
  const Json& v = find(key);
  if (v.is_boolean()) return v.get<bool>();
  if (!v.is_null()) wrong(key, "true или false");
  return std::nullopt;
}

int64_t Fields::Integer(const char* key, int64_t def, int64_t lo, int64_t hi) {
  const Json& v = find(key);
  if (v.is_null()) return def;
  auto n = exactInt64(v);
  // Only a value that was sent is checked against the range; `def` may lie outside it.
  if (n && *n >= lo && *n <= hi) return *n;
  wrong(key, "целое число от " + std::to_string(lo) + " до " + std::to_string(hi));
  return def;
}

double Fields::Number(const char* key, double def, int64_t lo, int64_t hi) {
  const Json& v = find(key);
  if (v.is_null()) return def;
  if (v.is_number()) {
    double d = v.get<double>();
    if (d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) return d;
  }
  wrong(key, "число от " + std::to_string(lo) + " до " + std::to_string(hi));
  return def;
}

Json Fields::Member(const char* key, Json def) const {
  auto it = obj_.find(key);
  return it == obj_.end() ? def : *it;
}

}  // namespace devpanel

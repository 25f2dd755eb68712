/*
 * Decodes members of a JSON object into typed fields, with one converter per kind of value. Each
 * Read goes through readAs, which looks the member up, converts it and assigns the field only on
 * success. A failed conversion is recorded through a slot that nested readers share with the
 * outermost one, so decoding goes on and the caller checks miss() at the end.
 */
#include "base/json_members.h"

#include <limits>
#include <utility>

namespace zelk {

namespace {

constexpr std::string_view kText = "текст";
constexpr std::string_view kBool = "true или false";
constexpr std::string_view kInteger = "целое число";
constexpr std::string_view kObject = "объект";

std::optional<std::string> asText(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> asBool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

// `v` as an Int when it is a JSON integer within Int's range.
template <typename Int>
std::optional<Int> asInteger(const Json& v) {
  using limits = std::numeric_limits<Int>;
  // Tested first because is_number_integer() is true for unsigned values too, and reading one
  // above the int64_t maximum as int64_t would turn it negative.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // For int32_t, 2147483647 passes and 2147483648 is a miss.
    if (u > static_cast<uint64_t>(limits::max())) return std::nullopt;
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < limits::min() || i > limits::max()) return std::nullopt;
    return static_cast<Int>(i);
  }
  return std::nullopt;
}

}  // namespace

// Takes over outer's pointer, not the address of its own_, so at any depth a miss lands in the
// outermost reader's slot.
MemberReader::MemberReader(MemberReader& outer, const char* key, const Json& obj)
    : obj_(obj), first_(outer.first_), within_(outer.within_ + key + ": ") {}

const Json* MemberReader::find(const char* key) const {
  // On a value that is not an object, find gives end(), so every member counts as absent.
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

void MemberReader::missed(const char* key, std::string_view want) {
  // Later misses are dropped; `want` may stay a view because the callers pass constants of static
  // storage.
  if (!*first_) *first_ = Miss{within_, key, want};
}

template <typename T, typename Convert>
void MemberReader::readAs(const char* key, T& out, std::string_view want, Convert convert) {
  const Json* v = find(key);
  if (!v) return;
  auto value = convert(*v);
  if (!value) return missed(key, want);
  out = std::move(*value);
}

void MemberReader::Read(const char* key, std::string& out) { readAs(key, out, kText, asText); }
void MemberReader::Read(const char* key, bool& out) { readAs(key, out, kBool, asBool); }
void MemberReader::Read(const char* key, std::optional<bool>& out) {
  readAs(key, out, kBool, asBool);
}
void MemberReader::Read(const char* key, int64_t& out) {
  readAs(key, out, kInteger, asInteger<int64_t>);
}
void MemberReader::Read(const char* key, int32_t& out) {
  readAs(key, out, kInteger, asInteger<int32_t>);
}

const Json* MemberReader::Object(const char* key) {
  const Json* v = find(key);
  if (!v) return nullptr;
  if (!v->is_object()) {
    missed(key, kObject);
    return nullptr;
  }
  return v;
}

}  // namespace zelk

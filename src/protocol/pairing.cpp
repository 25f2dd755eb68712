#include "protocol/pairing.h"

#include <algorithm>
#include <cstdint>

namespace zelk {

namespace {

// Typed member readers: absent or null leaves the field; another type fails.
Result<void> field(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(std::string("ответ панели: поле \"") + key + "\" не текст");
  out = it->get<std::string>();
  return {};
}
Result<void> field(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) {
    return Fail(std::string("ответ панели: поле \"") + key + "\" не true или false");
  }
  out = it->get<bool>();
  return {};
}
Result<void> field(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<int64_t>();
    return {};
  }
  if (it->is_number_unsigned()) {
    out = static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    return {};
  }
  return Fail(std::string("ответ панели: поле \"") + key + "\" не целое число");
}

Result<void> objectOrNull(const Json& v) {
  if (v.is_object() || v.is_null()) return {};
  return Fail("ответ панели не объект JSON");
}

}  // namespace

Result<pairStartReply> decodeStart(const Json& v) {
  pairStartReply r;
  Result<void> ok;
  if (!(ok = objectOrNull(v))) return Fail(ok.error());
  if (v.is_null()) return r;
  if (!(ok = field(v, "ok", r.OK)) || !(ok = field(v, "code", r.Code)) ||
      !(ok = field(v, "secret", r.Secret)) || !(ok = field(v, "ttl", r.TTL)) ||
      !(ok = field(v, "error", r.Error))) {
    return Fail(ok.error());
  }
  return r;
}

Result<pairClaimReply> decodeClaim(const Json& v) {
  pairClaimReply r;
  Result<void> ok;
  if (!(ok = objectOrNull(v))) return Fail(ok.error());
  if (v.is_null()) return r;
  if (!(ok = field(v, "ok", r.OK)) || !(ok = field(v, "wait", r.Wait)) ||
      !(ok = field(v, "expired", r.Expired)) || !(ok = field(v, "id", r.ID)) ||
      !(ok = field(v, "token", r.Token)) || !(ok = field(v, "name", r.Name)) ||
      !(ok = field(v, "error", r.Error))) {
    return Fail(ok.error());
  }
  return r;
}

}  // namespace zelk

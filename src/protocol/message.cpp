#include "protocol/message.h"

#include <limits>

#include "base/utf8.h"

namespace zelk {

namespace {

// Member readers for decodeRequest: an absent member or null leaves the field as it is, a
// member of another type is an error naming the key.
std::optional<Error> wrongType(std::string_view key, std::string_view want) {
  return Error("непонятное поле \"" + std::string(key) + "\": ожидается " + std::string(want));
}

std::optional<Error> readText(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return wrongType(key, "текст");
  out = it->get_ref<const std::string&>();
  return std::nullopt;
}

std::optional<Error> readInt(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<int64_t>();
    return std::nullopt;
  }
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(it->get<uint64_t>());
    return std::nullopt;
  }
  return wrongType(key, "целое число");
}

std::optional<Error> readBool(const Json& obj, const char* key, std::optional<bool>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) return wrongType(key, "true или false");
  out = it->get<bool>();
  return std::nullopt;
}

std::optional<Error> readLatest(const Json& obj, std::optional<zelk::Latest>& out) {
  auto it = obj.find("latest");
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) return wrongType("latest", "объект");
  zelk::Latest l;
  if (auto e = readText(*it, "version", l.Version)) return e->Wrap("latest: ");
  if (auto e = readText(*it, "sha256", l.Sha256)) return e->Wrap("latest: ");
  if (auto e = readInt(*it, "size", l.Size)) return e->Wrap("latest: ");
  out = l;
  return std::nullopt;
}

}  // namespace

Result<request> decodeRequest(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded() && !validUtf8(text)) v = Json::parse(toValidUtf8(text), nullptr, false);
  if (v.is_discarded()) return Fail("сообщение не JSON");
  if (!v.is_object()) return Fail("сообщение не объект JSON");
  request r;
  std::optional<Error> e;
  if ((e = readText(v, "t", r.T)) || (e = readInt(v, "id", r.ID)) ||
      (e = readText(v, "op", r.Op)) || (e = readText(v, "who", r.Who)) ||
      (e = readBool(v, "on", r.On)) || (e = readText(v, "name", r.Name)) ||
      (e = readText(v, "pc", r.PcID)) || (e = readLatest(v, r.Latest)) ||
      (e = readText(v, "kind", r.Kind)) || (e = readText(v, "title", r.Title)) ||
      (e = readText(v, "body", r.Body)) || (e = readText(v, "hash", r.Hash)) ||
      (e = readText(v, "tag", r.Tag))) {
    return Fail(*e);
  }
  auto args = v.find("args");
  if (args != v.end() && !args->is_null()) {
    if (!args->is_object()) return Fail(*wrongType("args", "объект"));
    r.Args = std::move(*args);
  }
  return r;
}

}  // namespace zelk

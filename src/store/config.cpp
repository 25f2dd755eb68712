#include "store/config.h"

#include <cerrno>
#include <cstdlib>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/app_paths.h"

namespace zelk {

namespace {

// Reads one known member; a wrongly typed value keeps the field and reports the first such
// member, as a lenient decoder does. null leaves the field alone.
struct Reader {
  const Json& obj;
  std::optional<Error> err;

  const Json* get(const char* key, bool (Json::*ok)() const, const char* want) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    if (!((*it).*ok)()) {
      if (!err) err = Error(std::string("поле \"") + key + "\": нужно " + want);
      return nullptr;
    }
    return &*it;
  }
  void text(const char* key, std::string& out) {
    if (auto* v = get(key, &Json::is_string, "текст")) out = v->get<std::string>();
  }
  void flag(const char* key, bool& out) {
    if (auto* v = get(key, &Json::is_boolean, "true или false")) out = v->get<bool>();
  }
  void int32(const char* key, int32_t& out) {
    auto* v = get(key, &Json::is_number, "целое число");
    if (!v) return;
    if (v->is_number_integer()) {
      int64_t n =
          v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX ? INT64_MAX : v->get<int64_t>();
      if (n >= INT32_MIN && n <= INT32_MAX) {
        out = static_cast<int32_t>(n);
        return;
      }
    }
    if (!err) err = Error(std::string("поле \"") + key + "\": нужно целое число");
  }
};

}  // namespace

std::string Config::Encode() const {
  MutexLock l(mu_);
  return encodeLocked();
}

std::string Config::encodeLocked() const {
  Json o;
  o["server"] = server_;
  if (!pcID_.empty()) o["pc_id"] = pcID_;
  if (!name_.empty()) o["name"] = name_;
  if (!tokenBlob_.empty()) o["token"] = tokenBlob_;
  o["access"] = access_;
  if (asked_) o["asked"] = true;
  if (noUpdate_) o["no_update"] = true;
  if (place_) {
    o["place"] = Json{{"X", place_->X},
                      {"Y", place_->Y},
                      {"W", place_->W},
                      {"H", place_->H},
                      {"Max", place_->Max}};
  }
  return o.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<void> Config::Decode(const std::string& text) {
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail(path_ + ": не JSON");
  if (!doc.is_object()) return Fail(path_ + ": нужен объект JSON");
  Reader r{doc, std::nullopt};
  MutexLock l(mu_);
  r.text("server", server_);
  r.text("pc_id", pcID_);
  r.text("name", name_);
  r.text("token", tokenBlob_);
  r.flag("access", access_);
  r.flag("asked", asked_);
  r.flag("no_update", noUpdate_);
  if (const Json* p = r.get("place", &Json::is_object, "объект")) {
    Place place;
    Reader pr{*p, std::nullopt};
    pr.int32("X", place.X);
    pr.int32("Y", place.Y);
    pr.int32("W", place.W);
    pr.int32("H", place.H);
    pr.flag("Max", place.Max);
    place_ = place;
    if (!r.err && pr.err) r.err = pr.err->Wrap("place: ");
  }
  if (r.err) return Fail(r.err->Wrap(path_ + ": "));
  return {};
}

Result<void> Config::Save() {
  // The lock is held for the whole save so two saves never interleave.
  MutexLock l(mu_);
  std::string text = encodeLocked();
  if (auto r = mkdirAll(dirName(path_), 0700); !r) return r;
  return replaceFile(path_, text, 0600);
}

std::string Config::Token() const {
  std::string blob = TokenBlob();
  if (blob.empty()) return "";
  auto decoded = Base64Decode(blob);
  return decoded ? *decoded : "";
}

void Config::SetToken(const std::string& token) {
  std::string blob = token.empty() ? "" : Base64Encode(token);
  MutexLock l(mu_);
  tokenBlob_ = std::move(blob);
}

#define ZELK_FIELD(Type, Get, Set, field) \
  Type Config::Get() const {              \
    MutexLock l(mu_);                     \
    return field;                         \
  }                                       \
  void Config::Set(Type v) {              \
    MutexLock l(mu_);                     \
    field = std::move(v);                 \
  }

ZELK_FIELD(std::string, Server, SetServer, server_)
ZELK_FIELD(std::string, PcID, SetPcID, pcID_)
ZELK_FIELD(std::string, Name, SetName, name_)
ZELK_FIELD(bool, Access, SetAccess, access_)
ZELK_FIELD(bool, Asked, SetAsked, asked_)
ZELK_FIELD(bool, NoUpdate, SetNoUpdate, noUpdate_)
#undef ZELK_FIELD

std::string Config::TokenBlob() const {
  MutexLock l(mu_);
  return tokenBlob_;
}

std::optional<Place> Config::GetPlace() const {
  MutexLock l(mu_);
  return place_;
}

Loaded LoadConfig(const std::string& path) {
  Loaded out{std::make_unique<Config>(path.empty() ? dataDir() + "/config.json" : path),
             std::nullopt};
  int err = 0;
  auto text = readFile(out.config->path(), &err);
  if (!text) {
    if (err != ENOENT) out.error = text.error();
    return out;
  }
  if (auto r = out.config->Decode(*text); !r) out.error = r.error();
  return out;
}

}  // namespace zelk

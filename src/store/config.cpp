/*
 * Keeps the settings in memory behind one mutex and moves them to and from a JSON file. LoadConfig
 * makes the Config and fills it through Decode; Save encodes the current fields and replaces the
 * file. A file that exists but cannot be read puts the Config in a kept state, in which Save
 * refuses to write, so unread settings are not overwritten by defaults.
 */
#include "store/config.h"

#include <cerrno>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_members.h"
#include "platform/app_paths.h"

namespace zelk {

namespace {

Error wrongMember(const MemberReader::Miss& m) {
  return Error(m.within + "поле \"" + m.key + "\": нужно " + std::string(m.want));
}

}  // namespace

std::string Config::Encode() const {
  MutexLock l(mu_);
  return encodeLocked();
}

// The caller must hold mu_. Encode and Save both take it first, and Save needs it to stay held
// until the file is written.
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
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw and the
  // save would be lost.
  return o.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<void> Config::Decode(const std::string& text) {
  Result<Json> parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error().Wrap(path_ + ": "));
  const Json& doc = *parsed;
  if (!doc.is_object()) return Fail(path_ + ": нужен объект JSON");
  MemberReader r(doc);
  // Taken only after parsing, so other threads do not wait for it; from here on they see the
  // members change together.
  MutexLock l(mu_);
  r.Read("server", server_);
  r.Read("pc_id", pcID_);
  r.Read("name", name_);
  r.Read("token", tokenBlob_);
  r.Read("access", access_);
  r.Read("asked", asked_);
  r.Read("no_update", noUpdate_);
  if (const Json* p = r.Object("place")) {
    // Starts from the defaults of Place, not from the current place_, so members missing in the
    // file do not keep earlier values.
    Place place;
    MemberReader pr(r, "place", *p);
    pr.Read("X", place.X);
    pr.Read("Y", place.Y);
    pr.Read("W", place.W);
    pr.Read("H", place.H);
    pr.Read("Max", place.Max);
    place_ = place;
  }
  // The failure undoes nothing: members read before this check stay set in the Config.
  if (r.miss()) return Fail(wrongMember(*r.miss()).Wrap(path_ + ": "));
  return {};
}

Result<void> Config::Save() {
  // The lock is held for the whole save so two saves never interleave.
  MutexLock l(mu_);
  // Comes before any disk access, so a kept file and its folder stay untouched.
  if (kept_) return Fail(*kept_);
  std::string text = encodeLocked();
  // The folder must exist before the file can be replaced; both are open to their owner only
  // (0700, 0600).
  if (auto r = mkdirAllSynced(dirName(path_), 0700); !r) return r;
  return replaceFile(path_, text, 0600);
}

void Config::KeepFile(const Error& why) {
  MutexLock l(mu_);
  kept_ = why.Wrap("файл настроек не прочитан и не перезаписывается: ");
}

bool Config::KeepsFile() const {
  MutexLock l(mu_);
  return kept_.has_value();
}

std::string Config::Token() const {
  // TokenBlob locks and copies, so decoding runs without the mutex. A blob that is not valid
  // Base64 reads as no token.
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

// Each getter returns a copy, because a reference would be read after the lock is released.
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
    // A missing file is a normal first start: defaults, no error, and Save may create it.
    if (err == ENOENT) return out;
    out.error = text.error();
    // ENOTDIR: a folder on the way is a file, so there is no settings file to lose.
    if (err != ENOTDIR) out.config->KeepFile(text.error());
    return out;
  }
  // The Config is returned even when decoding fails, with the reason beside it; KeepFile is not
  // called here, so Save still works.
  if (auto r = out.config->Decode(*text); !r) out.error = r.error();
  return out;
}

}  // namespace zelk

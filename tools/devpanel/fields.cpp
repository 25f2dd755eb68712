#include "fields.h"

namespace devpanel {

namespace {

std::string wanted(const std::string& key, std::string_view want) {
  return "поле \"" + key + "\": ожидается " + std::string(want);
}

}  // namespace

Fields::Fields(std::string_view body) : obj_(Json::object()) {
  if (body.empty()) return;
  Json j = zelk::ParseJson(body).value_or(Json());
  if (j.is_object()) {
    obj_ = std::move(j);
  } else {
    problem_ = "тело запроса должно быть JSON-объектом";
  }
}

std::optional<std::string> Fields::Problem() const {
  if (problem_) return problem_;
  if (const auto& miss = in_.miss()) return wanted(miss->key, miss->want);
  return std::nullopt;
}

void Fields::wrong(const char* key, const std::string& want) {
  if (!Problem()) problem_ = wanted(key, want);
}

std::string Fields::Text(const char* key, std::string def) {
  in_.Read(key, def);
  return def;
}

std::optional<bool> Fields::Flag(const char* key) {
  std::optional<bool> out;
  in_.Read(key, out);
  return out;
}

int64_t Fields::Integer(const char* key, int64_t def, int64_t lo, int64_t hi) {
  const auto range = "целое число от " + std::to_string(lo) + " до " + std::to_string(hi);
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return def;
  // A reader of its own, so that a miss is worded with the range.
  int64_t n = def;
  zelk::MemberReader r(obj_);
  r.Read(key, n);
  if (!r.miss() && n >= lo && n <= hi) return n;
  wrong(key, range);
  return def;
}

double Fields::Number(const char* key, double def, int64_t lo, int64_t hi) {
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return def;
  if (it->is_number()) {
    double d = it->get<double>();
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

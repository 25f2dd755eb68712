// Typed reads of the members of one HTTP request body, for the panel's JSON endpoints, on the
// program's own member reader (base/json_members.h). The reads never throw and never fail:
// an absent member or null gives the default, and so does one of the wrong type or out of
// range, which is also noted as the body's problem. A handler reads what it needs, then
// answers 400 with Problem() when there is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_members.h"

namespace devpanel {

using zelk::Json;

class Fields {
 public:
  // An empty body reads as an empty object; any other text that is not a JSON object is
  // the problem "тело запроса должно быть JSON-объектом".
  explicit Fields(std::string_view body);
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  // A string member.
  std::string Text(const char* key, std::string def = "");
  // A boolean member; nullopt when absent.
  std::optional<bool> Flag(const char* key);
  // A whole number in [lo, hi] (a JSON integer).
  int64_t Integer(const char* key, int64_t def, int64_t lo, int64_t hi);
  // Any JSON number in [lo, hi].
  double Number(const char* key, double def, int64_t lo, int64_t hi);
  // The member as it is, null included; `def` when absent.
  Json Member(const char* key, Json def) const;
  // The whole body (an empty object when it is not one).
  const Json& All() const { return obj_; }

  // The first problem met so far, in words for the person who sent the request.
  std::optional<std::string> Problem() const;

 private:
  void wrong(const char* key, const std::string& want);

  Json obj_;
  zelk::MemberReader in_{obj_};
  std::optional<std::string> problem_;  // a problem the reader does not word
};

}  // namespace devpanel

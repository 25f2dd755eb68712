// Typed reading of a JSON object's members into a record: the one rule by which the panel's
// messages, its pairing replies and the settings file are decoded.
//
// An absent member or null leaves the field as it is. A member of another type, or an
// integer outside the field's range (a JSON number with a fraction or an exponent is no
// integer), is a miss: the field is left as it is, the reader keeps the first miss and goes
// on. Each decoder words the miss in its own error text.
// A reader refers to the object it reads; it is a plain value for one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zelk {

class MemberReader {
 public:
  // The first member that could not be read: `key` inside `within` (the outer keys, each
  // followed by ": ", so "" at the top level and "place: " one level down) and the kind of
  // value the field wants: "текст", "true или false", "целое число" or "объект".
  struct Miss {
    std::string within;
    std::string key;
    std::string_view want;
  };

  // `obj` must outlive the reader; a value that is not an object has no members.
  explicit MemberReader(const Json& obj) : obj_(obj), first_(&own_) {}
  // A reader of `obj`, the object under `key` of `outer`, whose first miss counts as outer's
  // (when outer has none yet), named within "<key>: ". It must not outlive `outer`.
  MemberReader(MemberReader& outer, const char* key, const Json& obj);
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  void Read(const char* key, std::string& out);
  void Read(const char* key, bool& out);
  void Read(const char* key, std::optional<bool>& out);
  void Read(const char* key, int64_t& out);
  void Read(const char* key, int32_t& out);

  // The member when it is an object; nullptr when it is absent, null or (a miss) not an
  // object.
  const Json* Object(const char* key);

  // The first miss of this reader and of the readers made from it; nullopt when none.
  const std::optional<Miss>& miss() const { return *first_; }

 private:
  // The member under `key`, or nullptr when it is absent or null.
  const Json* find(const char* key) const;
  void missed(const char* key, std::string_view want);
  // Sets `out` to convert(member) when that gives a value; a miss of `want` when it does not.
  template <typename T, typename Convert>
  void readAs(const char* key, T& out, std::string_view want, Convert convert);

  const Json& obj_;
  std::optional<Miss> own_;
  std::optional<Miss>* first_;  // &own_, or the outer reader's slot
  std::string within_;
};

}  // namespace zelk

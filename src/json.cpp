#include "json.h"

#include <string_view>

#include "utf8.h"

namespace zelk {

namespace {

bool validUtf8(std::string_view s) {
  size_t len;
  for (size_t i = 0; i < s.size(); i += len) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      len = 1;
      continue;
    }
    if (decodeRune(s.substr(i), len) == kBadRune && len == 1) return false;
  }
  return true;
}

// One U+FFFD for each invalid byte, the count the panel's readers expect (a cut-off
// three-byte character is two bad bytes, not one).
std::string replaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t len;
  for (size_t i = 0; i < s.size(); i += len) {
    char32_t r = decodeRune(s.substr(i), len);
    if (r == kBadRune && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

Json sanitized(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      return validUtf8(s) ? v : Json(replaceInvalid(s));
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& e : v) out.push_back(sanitized(e));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        out[validUtf8(it.key()) ? it.key() : replaceInvalid(it.key())] = sanitized(it.value());
      }
      return out;
    }
    default:
      return v;
  }
}

}  // namespace

std::string DumpJson(const Json& v) {
  // nlohmann's own replacement writes one U+FFFD for a whole broken sequence; the sanitising
  // copy is made only for the rare value that holds invalid text.
  try {
    return v.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    return sanitized(v).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace zelk

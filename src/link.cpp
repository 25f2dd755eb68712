#include "link.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "notice.h"
#include "utf8.h"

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

// Every invalid byte becomes U+FFFD, as the panel's own JSON readers treat such text.
std::string replaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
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

// A number in its plain %v form: the shortest digits that read back as the same double, in
// exponent form below 1e-4 and from 1e6 on (1e+06, 1.5e-05), as %g writes it.
std::string formatNumber(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is "[-]d[.ddd]e[+-]xx"
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    std::string ex = std::to_string(exp < 0 ? -exp : exp);
    if (ex.size() < 2) ex = "0" + ex;
    return out + ex;
  }
  if (exp < 0) return out + "0." + std::string(-exp - 1, '0') + digits;
  if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    return out + digits + std::string(exp + 1 - digits.size(), '0');
  }
  return out + digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
}

// A value in its plain %v form: text as it is, absent or null as "<nil>", lists and objects
// spelled out ("[1 2]", "map[a:1]").
std::string formatValue(const Json* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return formatNumber(v->get<double>());
  if (v->is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v->size(); i++) {
      if (i) out += " ";
      out += formatValue(&(*v)[i]);
    }
    return out + "]";
  }
  // Objects print as Go prints a map: keys sorted.
  std::vector<std::string> keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  std::string out = "map[";
  for (size_t i = 0; i < keys.size(); i++) {
    if (i) out += " ";
    out += keys[i] + ":" + formatValue(&v->at(keys[i]));
  }
  return out + "]";
}

}  // namespace

Result<request> decodeRequest(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded() && !validUtf8(text)) v = Json::parse(replaceInvalid(text), nullptr, false);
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

std::string wsURL(const std::string& server) {
  std::string s = server;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.starts_with("https://")) {
    s = "wss://" + s.substr(8);
  } else if (s.starts_with("http://")) {
    s = "ws://" + s.substr(7);
  } else {
    s = "wss://" + s;
  }
  return s + "/ws/pc";
}

Error shortErr(const Error& e) {
  if (e.Text().size() <= 200) return e;
  return e.WithText(e.Text().substr(0, 200));
}

std::string summary(const std::string& op, const Json& args) {
  if (args.is_object()) {
    for (const char* key : {"command", "path", "target", "keys", "title"}) {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        continue;
      }
      std::string s = it->get<std::string>();
      std::string cut = cutRunes(s, 120);
      if (cut.size() < s.size()) s = cut + "...";
      for (char& c : s) {
        if (c == '\n') c = ' ';
      }
      return s;
    }
    if (op == "type") {
      auto it = args.find("text");
      if (it != args.end() && it->is_string()) {
        std::string_view s = it->get_ref<const std::string&>();
        size_t n = 0, len;
        for (size_t i = 0; i < s.size(); i += len, n++) decodeRune(s.substr(i), len);
        return std::to_string(n) + " знаков";
      }
    }
    auto x = args.find("x");
    if (x != args.end()) {
      auto y = args.find("y");
      return formatValue(&*x) + ", " + formatValue(y == args.end() ? nullptr : &*y);
    }
  }
  return "";
}

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace zelk

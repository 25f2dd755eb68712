#include "protocol/summary.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace zelk {

namespace {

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

// A scalar in its plain %v form: text as it is, null as "<nil>".
std::string formatScalar(const Json& v) {
  if (v.is_null()) return "<nil>";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return formatNumber(v.get<double>());
}

// A value in its plain %v form: absent as "<nil>", lists and objects spelled out ("[1 2]",
// "map[a:1]", keys sorted as Go prints a map). Iterative: the panel decides the nesting.
std::string formatValue(const Json* v) {
  if (v == nullptr) return "<nil>";
  // A list or object being printed: its members in print order and the next one.
  struct Open {
    std::vector<std::pair<const std::string*, const Json*>> members;  // key null in lists
    size_t next = 0;
  };
  std::vector<Open> open;
  std::string out;
  const Json* cur = v;
  for (;;) {
    if (cur != nullptr) {
      if (cur->is_array()) {
        Open o;
        for (const Json& e : *cur) o.members.emplace_back(nullptr, &e);
        open.push_back(std::move(o));
        out += "[";
      } else if (cur->is_object()) {
        Open o;
        for (auto it = cur->begin(); it != cur->end(); ++it) {
          o.members.emplace_back(&it.key(), &it.value());
        }
        std::sort(o.members.begin(), o.members.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
        open.push_back(std::move(o));
        out += "map[";
      } else {
        out += formatScalar(*cur);
      }
      cur = nullptr;
    }
    if (open.empty()) return out;
    Open& top = open.back();
    if (top.next == top.members.size()) {
      out += "]";
      open.pop_back();
      continue;
    }
    if (top.next > 0) out += " ";
    auto [key, value] = top.members[top.next++];
    if (key != nullptr) out += *key + ":";
    cur = value;
  }
}

}  // namespace

std::string summary(const std::string& op, const Json& args) {
  if (args.is_object()) {
    for (const char* key : {"command", "path", "target", "keys", "title"}) {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        continue;
      }
      std::string s = cutMarked(it->get_ref<const std::string&>(), kSummaryChars);
      for (char& c : s) {
        if (c == '\n') c = ' ';
      }
      return s;
    }
    if (op == "type") {
      auto it = args.find("text");
      if (it != args.end() && it->is_string()) {
        return std::to_string(runeCount(it->get_ref<const std::string&>())) + " знаков";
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

}  // namespace zelk

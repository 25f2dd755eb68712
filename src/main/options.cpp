/*
 * Turns the argument list into an options record, driven by one table of flags. parseOptions looks
 * each name up there, takes a value from after "=" or from the next argument, converts it by the
 * flag's Kind and writes it through the pointer the entry gives. The first bad argument ends
 * parsing with status 2 and a complaint that carries the listing from usage. The table is built on
 * first use and is the only state kept between calls.
 */
#include "main/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/utf8.h"

#ifndef ZELK_DEFAULT_SERVER
#define ZELK_DEFAULT_SERVER "https://panel.zelk.app"
#endif

namespace zelk {

const char kDefaultServer[] = ZELK_DEFAULT_SERVER;

namespace {

enum class Kind { Bool, Text, Int };

// The pointer from `field` has lost its type, and parseOptions casts it back by `kind` alone. So
// Bool must go with a bool member, Text with std::string and Int with int64_t; a mismatched entry
// would compile and then write through the wrong type.
struct Flag {
  const char* name;
  Kind kind;
  std::string usage;
  std::function<void*(options&)> field;
};

// Static, so the Flag pointers that usage and parseOptions take into it stay valid.
const std::vector<Flag>& flags() {
  static const std::vector<Flag> table = {
      {"headless", Kind::Bool, "без окна и значка: только связь с панелью (проверка на сервере)",
       [](options& o) -> void* { return &o.headless; }},
      {"server", Kind::Text, std::string("адрес панели, например ") + kDefaultServer,
       [](options& o) -> void* { return &o.server; }},
      {"token", Kind::Text, "токен ПК (обычно приложение получает его привязкой)",
       [](options& o) -> void* { return &o.token; }},
      {"config", Kind::Text, "файл настроек вместо обычного",
       [](options& o) -> void* { return &o.config; }},
      {"access", Kind::Text, "on или off: поставить или снять галочку «Доступ агентам»",
       [](options& o) -> void* { return &o.access; }},
      {"insecure", Kind::Bool, "не проверять сертификат панели (только для проверки на сервере)",
       [](options& o) -> void* { return &o.insecure; }},
      {"tray", Kind::Bool, "запуск в значок у часов без окна (автозапуск)",
       [](options& o) -> void* { return &o.tray; }},
      {"uninstall", Kind::Bool, "удалить приложение",
       [](options& o) -> void* { return &o.uninstall; }},
      {"install", Kind::Bool, "установить без вопроса",
       [](options& o) -> void* { return &o.install; }},
      {"updated", Kind::Bool, "запуск после обновления: подождать, пока прежняя версия выйдет",
       [](options& o) -> void* { return &o.updated; }},
      {"open", Kind::Text,
       "ссылка zelk-pc:open?hash=... из уведомления: открыть окно на этом разделе",
       [](options& o) -> void* { return &o.open; }},
      {"watch", Kind::Int,
       "Mac: сторож окна ZELK с этим pid (запускает само окно): упало, отчёт в панель и панель "
       "в браузере",
       [](options& o) -> void* { return &o.watch; }},
  };
  return table;
}

std::string usage(const std::string& program) {
  // Sorts pointers, which leaves the table's own order alone and copies no entries.
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags()) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return std::string(a->name) < b->name; });
  std::string out = "Usage of " + program + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + std::string(f->name);
    if (f->kind == Kind::Text) out += " string";
    if (f->kind == Kind::Int) out += " int";
    out += "\n    \t" + f->usage + "\n";
  }
  return out;
}

// Takes just these spellings; "yes" or "tRUE" gives an empty optional, which the caller reports as
// a parse error.
std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
    return false;
  return std::nullopt;
}

// A signed integer with an optional sign and base prefix (0x, 0o, 0b, or a leading 0 for
// octal); underscores only between digits after a prefix. Empty optional: not a number;
// `range` set: out of the 64-bit range.
std::optional<int64_t> parseInt(std::string s, bool& range) {
  range = false;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  int base = 10;
  bool prefixed = false;
  // A lone "0" is too short for this branch and stays decimal. "0x1F" becomes "1F" in base 16,
  // which is 31, and "017" becomes "17" in base 8, which is 15; "08" fails later because 8 is no
  // octal digit.
  if (s.size() >= 2 && s[0] == '0') {
    // Setting this bit lowers an ASCII letter, so "0X" works like "0x".
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x')
      base = 16, prefixed = true, s.erase(0, 2);
    else if (p == 'o')
      base = 8, prefixed = true, s.erase(0, 2);
    else if (p == 'b')
      base = 2, prefixed = true, s.erase(0, 2);
    else
      base = 8, prefixed = true, s.erase(0, 1);
  }
  if (s.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  // Starts true so that an underscore needs a digit before it, and the check after the loop
  // demands one behind it: "0x1_0" gives 16, while "0x_1" and "0x1_" are refused.
  bool lastUnderscore = true;
  for (char c : s) {
    if (c == '_') {
      if (!prefixed || lastUnderscore) return std::nullopt;
      lastUnderscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    lastUnderscore = false;
    v = v * base + d;
    // Held at 2^64, above both limits below, so a very long number cannot wrap round into range.
    // The loop still goes on to check the remaining digits: a bad one makes it a parse error, not
    // a range error.
    if (v > (static_cast<unsigned __int128>(1) << 64)) v = static_cast<unsigned __int128>(1) << 64;
  }
  if (lastUnderscore) return std::nullopt;
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus and out of
  // range without it.
  unsigned __int128 limit = neg ? (static_cast<unsigned __int128>(1) << 63)
                                : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (v > limit) {
    range = true;
    return std::nullopt;
  }
  // Negated in 128 bits, because 2^63 does not fit int64_t until it has its sign.
  return neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
}

}  // namespace

Parsed parseOptions(const std::vector<std::string>& args, const std::string& program) {
  Parsed p;
  // Options read before the bad one stay in the result; the caller must look at exitCode first.
  auto fail = [&](const std::string& why) {
    p.exitCode = 2;
    p.complaint = why + "\n" + usage(program);
    return p;
  };
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& s = args[i];
    // An empty argument or a single "-" also ends the options and stays in `rest`.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        i++;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    std::optional<std::string> value;
    // Splits at the first "=", so "-token=a=b" gives "a=b", and "-token=" gives an empty value
    // that still counts as given.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = nullptr;
    for (const Flag& f : flags()) {
      if (name == f.name) flag = &f;
    }
    if (!flag) {
      // Asked for help, not a mistake: the same listing, but status 0.
      if (name == "help" || name == "h") {
        p.exitCode = 0;
        p.complaint = usage(program);
        return p;
      }
      return fail("flag provided but not defined: -" + name);
    }
    void* field = flag->field(p.opts);
    if (flag->kind == Kind::Bool) {
      // A boolean never takes the next argument: "-tray false" sets tray to true, and "false" then
      // ends the options.
      if (!value) {
        *static_cast<bool*>(field) = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b) {
        return fail("invalid boolean value " + quoteText(*value) + " for -" + name +
                    ": parse error");
      }
      *static_cast<bool*>(field) = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // Taken whatever it looks like: "-token -tray" stores "-tray" as the token.
      value = args[++i];
    }
    if (flag->kind == Kind::Text) {
      *static_cast<std::string*>(field) = *value;
      continue;
    }
    bool range = false;
    auto n = parseInt(*value, range);
    if (!n) {
      return fail("invalid value " + quoteText(*value) + " for flag -" + name + ": " +
                  (range ? "value out of range" : "parse error"));
    }
    *static_cast<int64_t*>(field) = *n;
  }
  // i stands on the first argument not consumed, past a "--" if there was one.
  p.rest.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
  return p;
}

}  // namespace zelk

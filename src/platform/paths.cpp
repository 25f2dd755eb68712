/*
 * Turns a path as written into a clean one by text work and environment lookups alone. expandPath
 * runs the stages in order: home folder, %NAME%, $NAME, then cleanPath. Each stage rewrites the
 * previous one's output, so their order decides what gets expanded. joinPath passes what it joins
 * through cleanPath too.
 */
#include "platform/paths.h"

#include <algorithm>

#include <re2/re2.h>

#include "base/utf8.h"
#include "platform/platform.h"

namespace zelk {

namespace {

// %NAME% with the names Windows uses, such as ProgramFiles(x86).
const RE2& windowsVar() {
  // Never freed, so it stays usable while static objects are being destroyed.
  static const RE2* re = new RE2("%([A-Za-z0-9_()]+)%");
  return *re;
}

std::string expandWindowsVars(const std::string& s) {
  const RE2& re = windowsVar();
  std::string out;
  re2::StringPiece input(s);
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < s.size() && re.Match(input, pos, s.size(), RE2::UNANCHORED, m, 2)) {
    size_t at = static_cast<size_t>(m[0].data() - s.data());
    out.append(s, pos, at - pos);
    std::string value = getEnv(std::string(m[1].data(), m[1].size()));
    if (value.empty()) {
      out.append(m[0].data(), m[0].size());
    } else {
      out += value;
    }
    // The scan goes on in the input, so a value is not searched again. With A unset, "%A%B%" stays
    // whole: only "B%" is left, which cannot match.
    pos = at + m[0].size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

bool shellSpecial(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' ||
         (c >= '0' && c <= '9');
}

bool alnum(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The variable name after a "$" in `s` (non-empty) and how many bytes the reference takes
// after the "$"; an empty name when none follows (a lone "$", "${}", "${" without "}").
std::pair<std::string_view, size_t> shellName(std::string_view s) {
  if (s[0] == '{') {
    // For "{HOME}/x", close is 5: the name is the 4 bytes "HOME" and the width 6 takes in both
    // braces.
    size_t close = s.find('}');
    if (close == std::string_view::npos || close == 1) return {{}, 0};
    return {s.substr(1, close - 1), close + 1};
  }
  if (shellSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && alnum(s[i])) i++;
  return {s.substr(0, i), i};
}

// Only a variable that is set is replaced (an empty value too); any other "$" stays as
// written, so "price$5.txt" is never silently another file.
std::string expandShellVars(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t j = 0; j < s.size(); j++) {
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    auto [name, width] = shellName(std::string_view(s).substr(j + 1));
    if (name.empty()) continue;
    auto value = lookupEnv(std::string(name));
    if (!value) continue;
    // i marks the first byte not yet copied; the skips above leave it alone, so an unset reference
    // is copied later with the text around it.
    out.append(s, i, j - i);
    out += *value;
    j += width;
    i = j + 1;
  }
  out.append(s, i, std::string::npos);
  return out;
}

}  // namespace

std::string homeDir() { return getEnv("HOME"); }

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // dotdot is the length of out that ".." may not cut into: the root "/" or leading ".." elements.
  // "a/../../b" empties out, then writes ".." and sets dotdot to 2, ending as "../b"; "/../b"
  // gives "/b".
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      r++;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; r++) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // An absolute b does not replace a: "/h" and "/x" give "/h/x".
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return cleanPath(s);
}

std::string expandPath(std::string_view text) {
  std::string s(trimSpace(text));
  if (std::string home = homeDir(); !home.empty()) {
    if (s == "~" || s.starts_with("~/") || s.starts_with("~\\")) s = joinPath(home, s.substr(1));
  }
  // Windows names go first, so a $NAME inside such a value is expanded too; a "~" that comes from
  // a value stays literal.
  s = expandWindowsVars(s);
  s = expandShellVars(s);
  return cleanPath(s);
}

std::string homeApps() { return joinPath(homeDir(), "Applications"); }

}  // namespace zelk

/*
 * Turns path text into a clean path and lists folders. expandPath works in a fixed order: trim,
 * home folder, %NAME%, $NAME, then cleanPath, so that dots and slashes brought in by variable
 * values are cleaned too. ls passes its input through expandPath, reads the folder into entries,
 * sorts them by lower-cased keys worked out beforehand and builds the JSON from the first of them.
 * Variables are read from the environment on every call; only the compiled pattern and the locale
 * are kept between calls.
 */
#include "ops_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include <re2/re2.h>

#include "ops_text.h"

namespace zelk {

namespace {

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

// %NAME% with the names Windows uses, such as ProgramFiles(x86).
const RE2& windowsVar() {
  // Built once on first use and never deleted, so it stays usable while static objects are
  // destroyed at exit.
  static const RE2* re = new RE2("%([A-Za-z0-9_()]+)%");
  return *re;
}

// Copies the text between matches and puts values in place of the matches. An unset or empty
// variable keeps its %NAME% text, whereas expandShellVars drops it. In "100%/%HOME%" the first "%"
// starts no match, because "/" cannot be part of a name, so only %HOME% is replaced.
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

// The variable name after a "$" in `s` (non-empty) and how many bytes it takes. An empty
// name with a width means bad syntax that is dropped; an empty name with width 0 leaves
// the "$" alone.
std::pair<std::string_view, size_t> shellName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && shellSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); i++) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};  // "${}"
        // For "{HOME}/x" the "}" is at index 5, which gives the name "HOME" and a width of 6, both
        // braces included.
        return {s.substr(1, i - 1), i + 1};
      }
    }
    // Only the "${" is dropped; the text after it stays as ordinary characters.
    return {{}, 1};  // "${" without its "}"
  }
  if (shellSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && alnum(s[i])) i++;
  return {s.substr(0, i), i};
}

// `j` looks for "$" while `i` marks the start of the text not yet copied. In "a$X/b" the "$" is at
// 1 and the name takes 1 byte, so copying resumes at 3, the "/". A "$" at the very end is skipped
// here and copied by the last append.
std::string expandShellVars(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t j = 0; j < s.size(); j++) {
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    out.append(s, i, j - i);
    auto [name, width] = shellName(std::string_view(s).substr(j + 1));
    if (name.empty() && width == 0) {
      out.push_back('$');
    } else if (!name.empty()) {
      out += getEnv(std::string(name));
    }
    j += width;
    i = j + 1;
  }
  out.append(s, std::min(i, s.size()), std::string::npos);
  return out;
}

// Case folding for the listing order: the locale's Unicode tables when there is a UTF-8
// locale to hand, ASCII otherwise.
locale_t utf8Locale() {
  // The first name the system knows wins. The locale is created once and never freed, as later
  // calls share it; a null result is remembered too and limits lowerKey to ASCII folding.
  static locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    }
    return static_cast<locale_t>(0);
  }();
  return loc;
}

// The name lower-cased character by character; bytes that are not UTF-8 count as U+FFFD.
std::string lowerKey(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  bool ascii = true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char c : name) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  locale_t loc = utf8Locale();
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0xFFFD;
    size_t len = runeAt(name, i, cp);
    if (len == 0) {
      // Stepping over a single byte lets decoding pick up again at the next valid character, and
      // guarantees that the loop advances.
      len = 1;
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 32;
    } else if (loc != static_cast<locale_t>(0)) {
      cp = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    }
    appendRune(out, cp);
    i += len;
  }
  return out;
}

}  // namespace

std::string homeDir() { return getEnv("HOME"); }

// Builds the result in one pass. `dotdot` is the length of `out` that a ".." may not cut into: the
// leading "/" or the ".." elements already kept. "a/b/../c" grows to "a/b", is cut back to "a" and
// ends as "a/c"; "../../x" keeps both "..", and "/.." gives "/". Symbolic links are not consulted.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      // From here on a "." is known to have a byte after it, which is why the next test may read
      // path[r + 1].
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
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return cleanPath(s);
}

std::string expandPath(std::string_view text) {
  std::string s(trimSpace(text));
  if (std::string home = homeDir(); !home.empty()) {
    // Done before the variables, so only a "~" that was typed counts, not one from a value.
    // substr(1) keeps the separator; joinPath merges the doubled "/". Forms such as "~name" are
    // left as they are.
    if (s == "~" || s.starts_with("~/") || s.starts_with("~\\")) s = joinPath(home, s.substr(1));
  }
  s = expandWindowsVars(s);
  s = expandShellVars(s);
  return cleanPath(s);
}

std::vector<std::string> roots() {
  std::string home = homeDir();
  if (home.empty()) return {"/"};
  return {home, "/"};
}

std::string homeApps() { return joinPath(homeDir(), "Applications"); }

Json toJson(const entry& e) {
  Json j = Json::object();
  j["name"] = e.Name;
  if (e.Dir) j["dir"] = true;
  if (e.Size != 0) j["size"] = e.Size;
  if (e.MTime != 0) j["mtime"] = e.MTime;
  return j;
}

Result<Json> ls(std::string_view path) {
  // Tested before expandPath, which would turn blank text into "." and list the working folder.
  if (trimSpace(path).empty()) {
    return Json{{"roots", roots()}, {"home", homeDir()}};
  }
  const std::string dir = expandPath(path);
  if (hasNul(dir)) return Fail(SysError("open", dir, EINVAL));
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return Fail(SysError("open", dir, errno));
  std::vector<entry> items;
  // The descriptor belongs to `d` and is closed by closedir; it must not be closed separately.
  const int fd = dirfd(d);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells the two apart, so
    // it must be cleared before each call.
    errno = 0;
    struct dirent* de = readdir(d);
    if (de == nullptr) {
      if (errno != 0) {
        // Saved first because closedir may overwrite errno.
        int err = errno;
        closedir(d);
        return Fail(SysError("readdirent", dir, err));
      }
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    entry e;
    e.Name = name;
    struct stat st;
    // A link is described itself, not its target, so a link to a folder is listed as a non-folder.
    // When this call fails the item still appears, without size and time.
    bool haveStat = fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (de->d_type != DT_UNKNOWN) {
      // Some file systems report DT_UNKNOWN; the type then comes from the stat result.
      e.Dir = de->d_type == DT_DIR;
    } else {
      e.Dir = haveStat && S_ISDIR(st.st_mode);
    }
    if (haveStat) {
      if (!e.Dir) e.Size = static_cast<int64_t>(st.st_size);
      e.MTime = static_cast<int64_t>(st.st_mtime);
    }
    items.push_back(std::move(e));
  }
  closedir(d);

  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& e : items) keys.push_back(lowerKey(e.Name));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indexes, so that keys and items stay paired and each name is folded once. Names with
  // equal keys, such as "A" and "a", come in no fixed order.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (items[a].Dir != items[b].Dir) return items[a].Dir;
    return keys[a] < keys[b];
  });

  constexpr size_t kCap = 2000;
  // The cut comes after the sort, so the entries kept are the first in listing order: of 2500
  // items 2000 are returned and "more" is 500.
  const size_t keep = std::min(order.size(), kCap);
  Json entries = Json::array();
  for (size_t k = 0; k < keep; k++) entries.push_back(toJson(items[order[k]]));
  return Json{{"path", dir},
              {"entries", std::move(entries)},
              {"more", static_cast<int64_t>(order.size() - keep)}};
}

}  // namespace zelk

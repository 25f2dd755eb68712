/*
 * Picks the window a request means from a listing the caller supplies, and sorts an "open" target
 * into link, path or application name. Neither touches the window system; only the target check
 * looks at the file system.
 */
#include "desktop/windows.h"

#include <sys/stat.h>

#include "base/unicode_case.h"
#include "base/utf8.h"
#include "platform/paths.h"

namespace zelk {

namespace {

// `s` split at runs of Unicode white space.
std::vector<std::string> fields(std::string_view s) {
  // Quotes have no meaning here: `-t "a b"` gives the three fields `-t`, `"a` and `b"`.
  std::vector<std::string> out;
  std::string cur;
  size_t len;
  for (size_t i = 0; i < s.size(); i += len) {
    if (isSpaceRune(decodeRune(s.substr(i), len))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(i, len));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

Result<const winInfo*> findWindow(const std::vector<winInfo>& list, uint64_t hwnd,
                                  std::string_view wanted) {
  const std::string title = lowerText(wanted);
  for (const winInfo& w : list) {
    if (hwnd != 0) {
      if (w.Hwnd == hwnd) return &w;
    } else if (!title.empty()) {
      // The title matches in part, the process name only as a whole. The result points into
      // `list`, which must outlive it.
      if (lowerText(w.Title).find(title) != std::string::npos || lowerText(w.Process) == title) {
        return &w;
      }
    }
  }
  return Fail(std::string(kNoWindow));
}

Result<OpenTarget> openTarget(const std::string& target, const std::string& args) {
  if (trimSpace(target).empty()) return Fail("нужно, что открыть (target)");
  OpenTarget t;
  if (target.find("://") != std::string::npos) {
    t.kind = OpenTarget::kLink;
    t.what = target;
  } else {
    t.what = expandPath(target);
    struct stat st;
    // "/no/such" stays a path although nothing is there; a bare "Notes" becomes an application
    // unless such an entry exists.
    if (::stat(t.what.c_str(), &st) != 0 && !t.what.starts_with("/")) t.kind = OpenTarget::kApp;
  }
  t.args = fields(args);
  return t;
}

}  // namespace zelk

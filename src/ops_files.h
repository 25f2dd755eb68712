// Paths and folder listing of the file operations: the home folder, `expandPath` (the path
// expansion every file operation, a command's working folder and the opening of a local
// target use), "ls", its roots, and small path helpers shared by the file operations.
//
// The home folder is $HOME; unset or empty means there is none. Everything here reads the
// environment and the file system only; safe from any thread (the environment must not be
// changed while an operation runs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json.h"

namespace zelk {

// $HOME, or "" when unset or empty.
std::string homeDir();

// The path an agent meant: trimmed, "~" and "~/..." under the home folder, %NAME% and
// $NAME / ${NAME} from the environment, then cleaned lexically. Never fails.
std::string expandPath(std::string_view text);

// Lexical clean: one "/" between elements, no "." elements, ".." removing its parent where
// there is one, no trailing "/" (except "/"), and "." for an empty result.
std::string cleanPath(std::string_view path);
// `a` and `b` joined with one "/" and cleaned; an empty part is left out.
std::string joinPath(std::string_view a, std::string_view b);
// The listing roots: the home folder then "/", or "/" alone without a home folder.
std::vector<std::string> roots();
// The home folder joined with "Applications" ("Applications" without a home folder).
std::string homeApps();

// One listed item. Size and MTime are left out of its JSON when 0, Dir when false.
struct entry {
  std::string Name;
  bool Dir = false;
  int64_t Size = 0;
  int64_t MTime = 0;
};
Json toJson(const entry& e);

// "ls": with a blank path {"roots", "home"}; otherwise {"path", "entries", "more"} for the
// expanded folder: folders first, then by lower-cased name, at most 2000 entries with the
// count of the rest in "more". Errors: the system's, e.g. "open /x: No such file or
// directory" or "open /x: Not a directory".
Result<Json> ls(std::string_view path);

// True when `s` holds a zero byte. The system would take it as the end of the path or
// argument and act on a shorter one, so such input is refused (EINVAL) instead.
inline bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace zelk

// Paths as agents and the program name them: the home folder, `expandPath` (the expansion
// every file operation, a command's working folder and the opening of a local target use),
// lexical cleaning and joining, and the home Applications folder.
//
// The home folder is $HOME; unset or empty means there is none. Everything here reads the
// environment only; safe from any thread (the environment must not be changed meanwhile).
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// $HOME, or "" when unset or empty.
std::string homeDir();

// The path an agent meant: trimmed, "~" and "~/..." under the home folder, %NAME% (set and
// not empty) and $NAME / ${NAME} (set) from the environment, then cleaned lexically. A
// reference to a variable that is not set stays as written. Never fails.
std::string expandPath(std::string_view text);

// Lexical clean: one "/" between elements, no "." elements, ".." removing its parent where
// there is one, no trailing "/" (except "/"), and "." for an empty result.
std::string cleanPath(std::string_view path);
// `a` and `b` joined with one "/" and cleaned; an empty part is left out.
std::string joinPath(std::string_view a, std::string_view b);
// The home folder joined with "Applications" ("Applications" without a home folder).
std::string homeApps();

// True when `s` holds a zero byte. The system would take it as the end of the path or
// argument and act on a shorter one, so such input is refused (EINVAL) instead.
inline bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace zelk
